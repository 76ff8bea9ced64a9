// What the event log tests share: reading a log back with the format's own
// reader, settings files with chosen sizes, and records told apart by their
// third text.
#ifndef EVENTLOG_SUPPORT_H
#define EVENTLOG_SUPPORT_H

#include "board_test.h"
#include "eventlog_reader.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace eventlogtest {

inline constexpr const char *kSysLog = "/var/log/vexasys.log";
inline constexpr const char *kConnLog = "/var/log/vexaconn.log";

// The settings file with the given sizes for the system and connection
// logs (0: the key is left out).
inline void WriteConf(long sysSize, long connSize) {
    std::string text = "syslogfile\t=\t\"/var/log/vexasys.log\"\n";
    if (sysSize) text += "syslogfilesize_MAX\t=\t\"" + std::to_string(sysSize) + "\"\n";
    text += "connlogfile\t=\t\"/var/log/vexaconn.log\"\n";
    if (connSize) text += "connlogfilesize_MAX\t=\t\"" + std::to_string(connSize) + "\"\n";
    boardtest::WriteFile(SZF_VEXALOG_CONF, text);
}

// The log at path, read and checked; fails the test when it is damaged.
inline eventlog::Log ReadLog(const std::string &path) {
    eventlog::Log log;
    std::string error;
    EXPECT_TRUE(eventlog::ParseLog(boardtest::ReadFile(path), &log, &error)) << path << ": " << error;
    return log;
}

inline long FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Bytes of a record whose caller texts are text3 and text4 (the program
// name and the user come on top).
inline size_t RecordSize(const std::string &text3, const std::string &text4, const std::string &program,
                         const std::string &user) {
    return 24 + program.size() + user.size() + text3.size() + text4.size();
}

} // namespace eventlogtest

#endif
