// Event log files: settings, the record format, wrapping, shrinking, the
// acting user, and damaged files.
#include "eventlog_support.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <syslog.h>

namespace {

using namespace eventlogtest;

const std::string kProgram = "sdk_eventlog_test";

class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *path : {SZF_VEXALOG_CONF, kSysLog, kConnLog, "/var/log/vexaman1.log", "/var/log/custom.log"})
            unlink(path);
        setenv("USERNAME", "tester", 1);
        boardtest::SyslogClear();
    }
};

TEST_F(EventLog, ClassesOutsideTheTableFail) {
    for (int logClass : {0, 9, -1}) {
        EXPECT_EQ(VEXALogSet(logClass, 1, 1, "a", nullptr, nullptr, nullptr), -1);
    }
    EXPECT_EQ(boardtest::SyslogMessages(LOG_ERR),
              (std::vector<std::string>{"logclass error!", "logclass error!", "logclass error!"}));
    boardtest::SyslogClear();
    EXPECT_EQ(VEXALogSet(VEXALOG_CLASS_NONE, 1, 1, "a", nullptr, nullptr, nullptr), -1);
    EXPECT_TRUE(boardtest::SyslogRecords().empty());
    EXPECT_FALSE(boardtest::FileExists(SZF_VEXALOG_CONF)); // nothing touched
}

TEST_F(EventLog, FirstWriteCreatesTheSettingsAndTheLog) {
    const time_t before = time(nullptr);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 3, 0x11223344, "renamed", "", nullptr, "x"), 0);
    const time_t after = time(nullptr);
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXALOG_CONF),
              "syslogfile\t=\t\"/var/log/vexasys.log\"\n"
              "syslogfilesize_MAX\t=\t\"65536\"\n"
              "manlogfile\t=\t\"/var/log/vexaman1.log\"\n"
              "manlogfilesize_MAX\t=\t\"65536\"\n"
              "connlogfile\t=\t\"/var/log/vexaconn.log\"\n"
              "connlogfilesize_MAX\t=\t\"65536\"\n"
              "bkplogfile\t=\t\"/var/log/vexabackup.log\"\n"
              "bkplogfilesize_MAX\t=\t\"65536\"\n"
              "copylogfile\t=\t\"/var/log/vexacopy.log\"\n"
              "copylogfilesize_MAX\t=\t\"65536\"\n"
              "netbkplogfile\t=\t\"/var/log/vexanetbkp.log\"\n"
              "netbkplogfilesize_MAX\t=\t\"65536\"\n"
              "viglogfile\t=\t\"/var/log/vexavig.log\"\n"
              "viglogfilesize_MAX\t=\t\"65536\"\n");
    EXPECT_EQ(boardtest::SyslogMessages(LOG_ERR),
              std::vector<std::string>{"VEXALogChangeSize : logfile /var/log/vexasys.log not existed"});

    // Header, then the record at 16, byte for byte.
    const std::string bytes = boardtest::ReadFile(kSysLog);
    const uint32_t length = 24 + kProgram.size() + 6 + 7 + 1 + 0 + 1;
    ASSERT_EQ(bytes.size(), 16 + length);
    EXPECT_EQ(bytes.substr(0, 16), std::string("VEXA\0\0\0\0\0\0\0\x10\0\0\0", 15) + char(16 + length));
    const std::string r = bytes.substr(16);
    EXPECT_EQ(r.substr(0, 4), std::string("\0", 1) + char(length) + std::string("\0\x03", 2));
    const uint32_t when = (uint8_t(r[4]) << 24) | (uint8_t(r[5]) << 16) | (uint8_t(r[6]) << 8) | uint8_t(r[7]);
    EXPECT_GE(when, static_cast<uint32_t>(before));
    EXPECT_LE(when, static_cast<uint32_t>(after));
    EXPECT_EQ(r.substr(8, 16), std::string("\0", 1) + char(kProgram.size()) + std::string("\0\x06\x11\x22\x33\x44", 6) +
                                   std::string("\0\x07\0\x01\0\0\0\x01", 8));
    EXPECT_EQ(r.substr(24), kProgram + "tester" + "renamed" + " " + "x");

    struct stat st {};
    ASSERT_EQ(stat(kSysLog, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EventLog, WithoutSettingsTheSystemLogMayGrowTo128KiB) {
    // The created file says 65536, the first write goes by the class default.
    const std::string big(30000, 'b');
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 1, 1, big.c_str(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(unlink(SZF_VEXALOG_CONF), 0);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_MAN, 1, 2, big.c_str(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(unlink(SZF_VEXALOG_CONF), 0);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 1, 3, big.c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_GT(FileSize(kSysLog), 90000); // classes 1 and 2 share the file
    EXPECT_EQ(ReadLog(kSysLog).records.size(), 3u);
    // With the settings file in place its size holds, and shrinks the log.
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 1, 4, "small", nullptr, nullptr, nullptr), 0);
    const eventlog::Log log = ReadLog(kSysLog);
    EXPECT_LE(FileSize(kSysLog), 65536);
    ASSERT_EQ(log.records.size(), 3u); // the oldest went
    EXPECT_EQ(log.records[0].event, 2u);
    EXPECT_EQ(log.records[2].event, 4u);
}

TEST_F(EventLog, TextsAndTheActingUser) {
    WriteConf(65536, 65536);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 0, 0, nullptr, "", "a b", nullptr), 0);
    setenv("USERNAME", "root", 1);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 0, 0, "t", nullptr, nullptr, nullptr), 0);
    const eventlog::Log log = ReadLog(kSysLog);
    ASSERT_EQ(log.records.size(), 2u);
    const std::string *t = log.records[0].texts;
    EXPECT_EQ(t[0], kProgram);
    EXPECT_EQ(t[1], "tester");
    EXPECT_EQ(t[2], "");
    EXPECT_EQ(t[3], " ");
    EXPECT_EQ(t[4], "a b");
    EXPECT_EQ(t[5], "");
    EXPECT_EQ(log.records[1].texts[1], "admin");
}

TEST_F(EventLog, WithoutUserNameTheAccountOfTheEffectiveUserActs) {
    // The tests run as root; its account comes from the user database and
    // is stored as "admin".
    ASSERT_EQ(geteuid(), 0u);
    boardtest::WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\nzoe:x:1026:100::/home/zoe:/bin/sh\n");
    boardtest::WriteFile("/etc/shadow", "root:$1$r$r:1:0:99999:7:::\nzoe:$1$z$z:1:0:99999:7:::\n");
    unsetenv("USERNAME");
    WriteConf(65536, 65536);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 0, 0, "t", nullptr, nullptr, nullptr), 0);
    const eventlog::Log log = ReadLog(kSysLog);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].texts[1], "admin");
}

TEST_F(EventLog, SettingsChooseTheFileAndSize) {
    boardtest::WriteFile(SZF_VEXALOG_CONF, "connlogfile\t=\t\"/var/log/custom.log\"\nsyslogfile=\"" +
                                               std::string(40, 'p') + "\"\n");
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 1, "c", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ReadLog("/var/log/custom.log").records.size(), 1u);
    // Only the other classes say that the settings file was opened.
    EXPECT_EQ(boardtest::SyslogMessages(LOG_INFO),
              std::vector<std::string>{"VEXA : log file /etc/vexalog.conf opened"});
    boardtest::SyslogClear();
    // A path longer than 31 bytes: the default.
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 1, 1, "s", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ReadLog(kSysLog).records.size(), 1u);
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_INFO).empty());
}

TEST_F(EventLog, AChangedSettingsFileIsFollowedAtTheNextWrite) {
    // The writer keeps the settings it read while the file is unchanged; a
    // change of the same size, in place or by a new file, must still be
    // seen, also one made within the second of the reading (where file
    // systems stamp a change in clock ticks or whole seconds, it can leave
    // the file's times as they were).
    constexpr const char *kFirst = "/var/log/custom1.log", *kSecond = "/var/log/custom2.log";
    const auto conf = [](const char *path) { return "connlogfile\t=\t\"" + std::string(path) + "\"\n"; };
    const struct {
        const char *name;
        bool settingsOld; // the first reading comes a second after the file was written
        bool inPlace;     // the change rewrites the file, or a new file is renamed over it
    } cases[] = {
        {"kept settings changed in place", true, true},
        {"kept settings replaced", true, false},
        {"settings changed in place within the second of their reading", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kFirst);
        unlink(kSecond);
        boardtest::WriteFile(SZF_VEXALOG_CONF, conf(kFirst));
        if (c.settingsOld) {
            struct stat st {};
            ASSERT_EQ(stat(SZF_VEXALOG_CONF, &st), 0);
            while (std::time(nullptr) <= st.st_ctim.tv_sec) usleep(10000);
        }
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 1, "first", nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 2, "first", nullptr, nullptr, nullptr), 0);
        if (c.inPlace) {
            boardtest::WriteFile(SZF_VEXALOG_CONF, conf(kSecond));
        } else {
            boardtest::WriteFile(SZF_VEXALOG_CONF ".new", conf(kSecond));
            ASSERT_EQ(rename(SZF_VEXALOG_CONF ".new", SZF_VEXALOG_CONF), 0);
        }
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 3, "second", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(ReadLog(kFirst).records.size(), 2u);
        const eventlog::Log second = ReadLog(kSecond);
        ASSERT_EQ(second.records.size(), 1u);
        EXPECT_EQ(second.records[0].event, 3u);
    }
}

TEST_F(EventLog, AWriteShrinksTheClassFileWhereverTheLogGoes) {
    // The class's own file is shrunk to a lowered maximum before the record
    // is written, whether the record goes into it or into another file.
    constexpr const char *kCustom = "/var/log/custom.log";
    for (const char *path : {kConnLog, kCustom}) {
        SCOPED_TRACE(path);
        unlink(kConnLog);
        unlink(kCustom);
        WriteConf(0, 1 << 20);
        const std::string fill(200, 'f');
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, i, "old", fill.c_str(), nullptr, nullptr), 0);
        }
        ASSERT_GT(FileSize(kConnLog), 6000);
        const auto setConf = [&](long size) {
            boardtest::WriteFile(SZF_VEXALOG_CONF, "connlogfile\t=\t\"" + std::string(path) +
                                                       "\"\nconnlogfilesize_MAX\t=\t\"" + std::to_string(size) +
                                                       "\"\n");
        };
        setConf(1 << 20);
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 98, "there", nullptr, nullptr, nullptr), 0);
        setConf(2000);
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 99, "new", nullptr, nullptr, nullptr), 0);
        EXPECT_LE(FileSize(kConnLog), 2000);
        const eventlog::Log log = ReadLog(path);
        ASSERT_FALSE(log.records.empty());
        EXPECT_EQ(log.records.back().event, 99u);
    }
}

TEST_F(EventLog, WrapsToTheFirstRecordPlaceAndDropsTheOldest) {
    // Records of 100 bytes into a log of at most 400: three fit (16 + 300 is
    // 316, and a fourth would leave less than two bytes).
    WriteConf(0, 400);
    const std::string fill(100 - 24 - kProgram.size() - 6 - 2, 'f');
    for (int i = 0; i < 3; ++i) {
        const std::string id = "r" + std::to_string(i);
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, i, id.c_str(), fill.c_str(), nullptr, nullptr), 0);
    }
    eventlog::Log log = ReadLog(kConnLog);
    ASSERT_EQ(log.records.size(), 3u);
    EXPECT_EQ(log.end, 316u);
    // The fourth goes to 16 after a zero length at 316; the oldest two go
    // (more than 100 bytes must be dropped), start lies beyond the record.
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 3, "r3", fill.c_str(), nullptr, nullptr), 0);
    const std::string bytes = boardtest::ReadFile(kConnLog);
    EXPECT_EQ(bytes.substr(316, 2), std::string("\0\0", 2));
    log = ReadLog(kConnLog);
    EXPECT_EQ(log.start, 216u);
    EXPECT_EQ(log.end, 116u);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].texts[2], "r2");
    EXPECT_EQ(log.records[1].texts[2], "r3");
    EXPECT_EQ(log.records[1].offset, 16u);
    // The next one fits the gap only after dropping "r2"; it goes at 116.
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 4, "r4", fill.c_str(), nullptr, nullptr), 0);
    log = ReadLog(kConnLog);
    ASSERT_EQ(log.records.size(), 2u);
    EXPECT_EQ(log.records[0].texts[2], "r3");
    EXPECT_EQ(log.records[1].texts[2], "r4");
    EXPECT_EQ(log.records[1].offset, 116u);
    EXPECT_LE(FileSize(kConnLog), 400);
}

TEST_F(EventLog, AWriteThatMustDropRecordsFreesASixteenthOfTheLogAhead) {
    // Records of 100 bytes into a log of at most 1600 (100 bytes ahead):
    // fifteen fit (16 + 1500), the sixteenth wraps to 16.
    WriteConf(0, 1600);
    const std::string fill(100 - 24 - kProgram.size() - 6 - 3, 'f');
    const auto write = [&fill](int i) {
        char id[4];
        std::snprintf(id, sizeof id, "r%02d", i);
        return VEXALogSet(VEXALOG_CLASS_CONN, 1, i, id, fill.c_str(), nullptr, nullptr);
    };
    for (int i = 0; i < 15; ++i) ASSERT_EQ(write(i), 0);
    ASSERT_EQ(ReadLog(kConnLog).end, 1516u);
    // The record needs two dropped (more than 100 bytes); three go, so that
    // more than 100 bytes beyond it are free as well.
    ASSERT_EQ(write(15), 0);
    eventlog::Log log = ReadLog(kConnLog);
    EXPECT_EQ(log.start, 316u);
    EXPECT_EQ(log.end, 116u);
    ASSERT_EQ(log.records.size(), 13u);
    EXPECT_EQ(log.records.front().texts[2], "r03");
    // The next write fits the gap as it is: nothing dropped.
    ASSERT_EQ(write(16), 0);
    log = ReadLog(kConnLog);
    EXPECT_EQ(log.start, 316u);
    EXPECT_EQ(log.records.size(), 14u);
    // Then one fills the gap exactly, which is not enough: it drops again,
    // ahead as well: "r03" for the record, "r04" ahead.
    ASSERT_EQ(write(17), 0);
    log = ReadLog(kConnLog);
    EXPECT_EQ(log.start, 516u);
    EXPECT_EQ(log.end, 316u);
    EXPECT_EQ(log.records.front().texts[2], "r05");
    EXPECT_EQ(log.records.back().texts[2], "r17");
    // Every other write drops ahead up to the wrap mark at 1516; then the
    // record still fits below the maximum at 1416, where dropping ahead would
    // move it to 16: it keeps its place and every record from 16 stays.
    for (int i = 18; i < 29; ++i) ASSERT_EQ(write(i), 0);
    log = ReadLog(kConnLog);
    ASSERT_EQ(log.start, 1516u);
    ASSERT_EQ(log.end, 1416u);
    ASSERT_EQ(write(29), 0);
    log = ReadLog(kConnLog);
    EXPECT_EQ(log.start, 16u);
    EXPECT_EQ(log.end, 1516u);
    ASSERT_EQ(log.records.size(), 15u);
    EXPECT_EQ(log.records.front().texts[2], "r15");
    EXPECT_EQ(log.records.back().texts[2], "r29");
    EXPECT_LE(FileSize(kConnLog), 1600);
}

TEST_F(EventLog, RecordsThatCannotFitAreRefusedWithoutDroppingAny) {
    WriteConf(0, 400);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 1, "kept", nullptr, nullptr, nullptr), 0);
    const std::string before = boardtest::ReadFile(kConnLog);
    // 16 + record + 2 must not exceed the maximum.
    const std::string tooLong(400 - 16 - 2 - 24 - kProgram.size() - 6 + 1, 'x');
    EXPECT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 2, tooLong.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_NO_SPACE);
    EXPECT_EQ(boardtest::ReadFile(kConnLog), before);
    // Exactly the largest record: everything else goes, the log is emptied first.
    const std::string largest(tooLong.size() - 1, 'x');
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 3, largest.c_str(), nullptr, nullptr, nullptr), 0);
    const eventlog::Log log = ReadLog(kConnLog);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].event, 3u);
    // Texts beyond the 16-bit record length.
    WriteConf(0, 1 << 20);
    const std::string huge(65536, 'h');
    EXPECT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 4, huge.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(EventLog, ChangeSizeShrinksToTheNewestRecordsThatFit) {
    // Nothing to do: missing file, or no larger than the new maximum.
    EXPECT_EQ(VEXALogChangeSize(100, VEXALOG_CLASS_CONN), 0);
    EXPECT_EQ(boardtest::SyslogMessages(LOG_ERR),
              std::vector<std::string>{"VEXALogChangeSize : logfile /var/log/vexaconn.log not existed"});
    EXPECT_EQ(VEXALogChangeSize(100, VEXALOG_CLASS_NONE), 0);

    WriteConf(0, 2000);
    const std::string fill(200, 'f');
    eventlog::Log before;
    for (int i = 0; i < 40 && (i < 20 || before.start <= before.end); ++i) { // until it has wrapped
        ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, i, std::to_string(i).c_str(), fill.c_str(), nullptr, nullptr), 0);
        before = ReadLog(kConnLog);
    }
    ASSERT_GT(before.start, before.end);
    const std::string bytes = boardtest::ReadFile(kConnLog);
    EXPECT_EQ(VEXALogChangeSize(static_cast<int>(bytes.size()), VEXALOG_CLASS_CONN), 0);
    EXPECT_EQ(boardtest::ReadFile(kConnLog), bytes);

    // Records of 249 bytes: a maximum of 16 + 3 * 249 keeps exactly three.
    const uint32_t size = before.records[0].texts[0].size() + 24 + 6 + 200 + 2;
    ASSERT_EQ(VEXALogChangeSize(16 + 3 * size, VEXALOG_CLASS_CONN), 0);
    eventlog::Log after = ReadLog(kConnLog);
    EXPECT_EQ(FileSize(kConnLog), 16 + 3 * static_cast<long>(size));
    EXPECT_EQ(after.start, 16u);
    ASSERT_EQ(after.records.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const eventlog::Record &want = before.records[before.records.size() - 3 + i];
        EXPECT_EQ(after.records[i].event, want.event);
        EXPECT_EQ(after.records[i].texts[2], want.texts[2]);
    }
    struct stat st {};
    ASSERT_EQ(stat(kConnLog, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Records longer than 255 bytes are copied as well.
    const std::string longText(1000, 'L');
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 99, longText.c_str(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(VEXALogChangeSize(1100, VEXALOG_CLASS_CONN), 0);
    after = ReadLog(kConnLog);
    ASSERT_EQ(after.records.size(), 1u);
    EXPECT_EQ(after.records[0].texts[2], longText);
}

TEST_F(EventLog, DamagedFiles) {
    WriteConf(0, 4000);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 1, "one", nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 2, "two", nullptr, nullptr, nullptr), 0);
    const std::string good = boardtest::ReadFile(kConnLog);
    const uint32_t first = static_cast<uint8_t>(good[17]);

    // A wrong magic: the header starts over, the new record at 16.
    std::string bytes = good;
    bytes[0] = 'X';
    boardtest::WriteFile(kConnLog, bytes);
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 3, "three", nullptr, nullptr, nullptr), 0);
    eventlog::Log log = ReadLog(kConnLog);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].event, 3u);

    struct Case {
        const char *what;
        size_t at;
        std::string bytes;
    } cases[] = {
        {"end beyond the file", 12, std::string("\0\0\x40\0", 4)},
        {"start beyond the file", 8, std::string("\0\x01\0\0", 4)},
        {"start inside the header", 8, std::string("\0\0\0\x04", 4)},
        {"record length zero", 16, std::string("\0\0", 2)},
        {"record shorter than its header", 16, std::string("\0\x05", 2)},
        {"record running past the end", 16, std::string("\x0F\xFF", 2)},
    };
    // Damaged records: the write moves the log aside, under a name that
    // says so (earlier ones are kept), logs that at error priority and
    // starts a new log with the record, so logging goes on.
    for (int i = 0; i < 10; ++i)
        unlink((std::string(kConnLog) + ".damaged" + (i > 0 ? "." + std::to_string(i) : "")).c_str());
    int n = 0;
    for (const Case &c : cases) {
        bytes = good;
        bytes.replace(c.at, c.bytes.size(), c.bytes);
        boardtest::WriteFile(kConnLog, bytes);
        boardtest::SyslogClear();
        // Writing needs the oldest records only when it must drop some: a
        // size that forces it, so that the damage is met.
        WriteConf(0, static_cast<long>(good.size()) + 10);
        EXPECT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 4, std::string(first, 'z').c_str(), nullptr, nullptr, nullptr),
                  0)
            << c.what;
        const std::string aside = std::string(kConnLog) + ".damaged" + (n > 0 ? "." + std::to_string(n) : "");
        ++n;
        EXPECT_EQ(boardtest::ReadFile(aside), bytes) << c.what;
        log = ReadLog(kConnLog);
        ASSERT_EQ(log.records.size(), 1u) << c.what;
        EXPECT_EQ(log.records[0].event, 4u) << c.what;
        const auto errors = boardtest::SyslogMessages(LOG_ERR);
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string &m) {
            return m.rfind("log_set:", 0) == 0 &&
                   m.find(" damaged records in " + std::string(kConnLog) + ": moved to " + aside +
                          ", a new log started") != std::string::npos;
        })) << c.what;
        // The next write goes on in the new log.
        EXPECT_EQ(VEXALogSet(VEXALOG_CLASS_CONN, 1, 5, "five", nullptr, nullptr, nullptr), 0) << c.what;
        log = ReadLog(kConnLog);
        ASSERT_FALSE(log.records.empty()) << c.what;
        EXPECT_EQ(log.records.back().event, 5u) << c.what;

        // Shrinking a damaged log fails and leaves it as it is.
        boardtest::WriteFile(kConnLog, bytes);
        WriteConf(0, 4000);
        EXPECT_EQ(VEXALogChangeSize(20, VEXALOG_CLASS_CONN), -1) << c.what;
        EXPECT_EQ(boardtest::ReadFile(kConnLog), bytes) << c.what;
    }
    // Every damaged log is still there to look at.
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(boardtest::FileExists(std::string(kConnLog) + ".damaged" + (i > 0 ? "." + std::to_string(i) : "")));
    }
}

TEST_F(EventLog, ByteIo) {
    const int fd = open("/tmp/bytes", O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(VEXALogWriteByte(fd, "abcd", 4), 4);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char buffer[8] = "";
    EXPECT_EQ(VEXALogReadByte(fd, buffer, 3), 3);
    EXPECT_EQ(VEXALogReadByte(fd, buffer, 3), -1); // only one byte left
    close(fd);
    boardtest::SyslogClear();
    EXPECT_EQ(VEXALogWriteByte(fd, "abcd", 4), -1);
    EXPECT_EQ(boardtest::SyslogMessages(LOG_ERR),
              std::vector<std::string>{"VEXALogWriteByte(): write() error!, input count is [4]"});
}

} // namespace
