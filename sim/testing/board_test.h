// Support for test binaries that run inside a simulated board.
//
// Linking board_testing gives a test binary its main(): it refuses to run
// outside a board (and says why), then runs GoogleTest.
#ifndef BOARD_TEST_H
#define BOARD_TEST_H

#include <string>
#include <vector>

namespace boardtest {

// True inside a board started by boardsim.
bool InsideBoard();

// One message recorded by the board's system-log sink.
struct SyslogRecord {
    int priority;        // LOG_ERR, LOG_DEBUG, ...
    std::string ident;   // the program's identifier ("" when none was sent)
    std::string message; // the message text as sent, one trailing newline dropped
};

// Every message logged in this board so far, in order. Waits until every
// message sent before the call has been recorded.
std::vector<SyslogRecord> SyslogRecords();
// Only the message texts of SyslogRecords() at the given priority.
std::vector<std::string> SyslogMessages(int priority);
// Forgets the messages recorded so far.
void SyslogClear();

// Whole-file helpers for fixtures; they fail the current test on error.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool FileExists(const std::string &path);

// The calls of the board's stand-in programs so far, in order: each is the
// program's path followed by its arguments (format: command_record.h).
std::vector<std::vector<std::string>> RecordedCommands();
// The same calls as command lines, words joined by one blank.
std::vector<std::string> RecordedCommandLines();
// Forgets the calls recorded so far.
void ClearRecordedCommands();

// Sets one key of the fake kernel's state file (/.boardsim/state); the
// change applies to every later request of every process in the board.
// The stand-in programs answer from the same file. Keys include "uptime"
// (seconds), "link.speed", "ifflags.NAME", "md0.*", "statfs.PATH",
// "sfdisk.DISK.N", "standin.exit.PATH" (sim/kernel/fakekernel.h and
// sim/programs/standin.cpp list them all) and, for fault plans,
// "fault.rename" ("<path> <errno>": a rename onto that path fails with
// that errno).
void SetKernelState(const std::string &key, const std::string &value);
// Removes a key of the state file (back to the profile's default answer).
void ClearKernelState(const std::string &key);

} // namespace boardtest

#endif
