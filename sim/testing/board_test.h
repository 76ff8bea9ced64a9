// Support for test binaries that run inside a simulated board.
//
// Linking board_testing gives a test binary its main(): it refuses to run
// outside a board (and says why), then runs GoogleTest.
#ifndef BOARD_TEST_H
#define BOARD_TEST_H

#include <optional>
#include <string>
#include <vector>

namespace boardsim {
enum class PowerCut; // power_cut.h
} // namespace boardsim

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
// WriteFile writes with plain system calls, so on a flash device (/dev/mtdN)
// it behaves as the appliance's programs do: the device keeps its size, a
// locked one refuses, and the bytes become old AND new.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool FileExists(const std::string &path);
// The names in a directory, sorted, without "." and ".." (empty when it
// cannot be read).
std::vector<std::string> ListDirectory(const std::string &dir);

// The calls of the board's stand-in programs so far, in order: each is the
// program's path followed by its arguments (format: command_record.h).
std::vector<std::vector<std::string>> RecordedCommands();
// The same calls as command lines, words joined by one blank.
std::vector<std::string> RecordedCommandLines();
// Forgets the calls recorded so far.
void ClearRecordedCommands();
// A file as it was at a stand-in's call (index into RecordedCommands())
// when the state key "standin.snapshot.PATH" named it for that program
// (sim/programs/standin.cpp); nullopt when it did not exist then.
std::optional<std::string> StandInSnapshot(size_t call, const std::string &file);

// Sets one key of the fake kernel's state file (/.boardsim/state); the
// change applies to every later request of every process in the board.
// The stand-in programs answer from the same file. Keys include "uptime"
// (seconds), "link.speed", "ifflags.NAME", "md0.*", "statfs.PATH",
// "sfdisk.DISK.N", "standin.exit.PATH" (sim/kernel/fakekernel.h,
// sim/kernel/flash.cpp and sim/programs/standin.cpp list them all) and,
// for fault plans:
//   "fault.rename"       "<path> <errno>": a rename onto that path fails
//                        with that errno
// The flash (numbers decimal or 0x hexadecimal; N the device number of
// /dev/mtdN; the plans are shared by every process of the board and count
// down as the requests happen):
//   "mtdN.locked"        "yes" | "no": the device's lock (every partition
//                        starts locked; a write to a locked one fails with
//                        EROFS, an erase with EIO)
//   "fault.erase.mtdN"   "K L ...": the K-th, L-th, ... erase request of
//                        the device from now on fails with EIO ("1 2 3":
//                        the next three, "2": the second); the key goes
//                        away after the last one. Likewise
//   "fault.unlock.mtdN", "fault.lock.mtdN" and "fault.write.mtdN" (one write
//                        call; it writes nothing)
//   "fault.stuck.mtdN"   "OFFSET BIT [WRITES]": bit BIT (0-7) of the
//                        device's byte at OFFSET stays 0 through erases
//                        and writes; with WRITES, only for that many more
//                        writes covering the byte, then the key goes away
//   "fault.full.mtdN"    "BYTES": the device fills up at BYTES: writes at
//                        or past it fail with ENOSPC, one across it is short
//   "fault.kill"         "OP K": the K-th request of kind OP from now on
//                        is never carried out: the process group of the
//                        process that makes it dies with SIGKILL. OP:
//                        write, erase, lock, unlock, resize, fis (flash
//                        requests; one write call each), progress (one
//                        record of /tmp/update.progress) or rename (a
//                        rename of any file of the board, before it takes
//                        effect)
// The flash's layout keys ("flash.*", "mtdN.name", "mtdN.range") belong to
// the fake kernel: requests change them.
// On a board of the alternate kind ("flash.kind" = alternate) the flash is
// the alternate one (sim/kernel/alternate_flash.cpp): "mtdN.units" and
// "mtdN.data_len" are its partition table; writes overwrite; the plans are
//   "fault.format.mtd0", "fault.partition.mtd0"  "K L ...": the K-th, L-th,
//                        ... format or partition request fails with EIO
//   "fault.write.mtdN", "fault.full.mtdN"  as above
//   "fault.kill"         "OP K" with OP also format or partition
void SetKernelState(const std::string &key, const std::string &value);
// Removes a key of the state file (back to the profile's default answer).
void ClearKernelState(const std::string &key);
// The value of a key of the state file, or nullopt.
std::optional<std::string> KernelState(const std::string &key);

// The error the kernel itself gives REQUEST on the file at PATH, past the
// fake kernel (for a request that no driver of this board takes): ENOTTY
// for a regular file; under qemu-user the emulator's, which refuses
// requests it does not know with ENOSYS. 0 when the request succeeds, -1
// when PATH cannot be opened.
int KernelRequestError(const std::string &path, unsigned long request);

// This board after a power cut and a boot, as `boardsim reboot` makes it:
// the flash's partitions rebuilt from the FIS directory, all locked, the
// fault plans cleared, the uptime 0 and /tmp emptied (but for mount points
// below it, such as host paths bound there). Fails the current
// test on error.
void Reboot();
// The same after a power cut (sim/board/power_cut.h): the board's files
// are first rebuilt as it leaves them (the board must have tracked them:
// "power.track" = "yes", then sync()).
void Reboot(boardsim::PowerCut cut);

} // namespace boardtest

#endif
