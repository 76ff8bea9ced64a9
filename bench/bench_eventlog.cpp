// VEXALogSet of 10,000 records into a 64 KiB log (wrapping, the oldest
// records dropped as it goes), against the least any writer must do for the
// same durability: append the same number of bytes and fsync, per record.
//
// Usage: bench_eventlog [RECORDS [ROUNDS]]   (inside a board; the log is
// the system log /var/log/vexasys.log, the baseline file sits beside it; the
// other classes also send "log file opened" to the system log every time)
#include "bench_util.h"
#include "vexa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char *kLog = "/var/log/vexasys.log";
constexpr const char *kPlain = "/var/log/plain.log";
// A record of 100 bytes: 24 + program + user + 5-digit id + filler.
constexpr size_t kRecordSize = 100;

void Die(const char *what) {
    std::fprintf(stderr, "bench_eventlog: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    setenv("USERNAME", "bench", 1);
    const int fd = open(SZF_VEXALOG_CONF, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string conf = "syslogfile\t=\t\"/var/log/vexasys.log\"\nsyslogfilesize_MAX\t=\t\"65536\"\n";
    if (fd < 0 || write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size()) || close(fd) != 0) {
        Die("write the settings");
    }
    // The settings are older than the writes, as on an appliance: the
    // writer reads them again while they are from the current second.
    sleep(1);
    const std::string program = "bench_eventlog";
    const std::string filler(kRecordSize - 24 - program.size() - 5 - 5, 'f');

    bench::Compare(
        "event log: " + std::to_string(records) + " records of " + std::to_string(kRecordSize) + " bytes",
        {
            {"append + fsync (baseline)", records,
             [&] {
                 unlink(kPlain);
                 const int out = open(kPlain, O_WRONLY | O_CREAT | O_APPEND, 0600);
                 if (out < 0) Die("open the plain log");
                 const std::string record(kRecordSize, 'r');
                 for (long i = 0; i < records; ++i) {
                     if (write(out, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
                         fsync(out) != 0) {
                         Die("append");
                     }
                 }
                 close(out);
             }},
            // What every record costs at least with the writer's file steps:
            // open, lock, read the header, write the record, sync, write the
            // end, close (no settings, no checks, no wrapping).
            {"the file steps alone", records,
             [&] {
                 unlink(kPlain);
                 const std::string record(kRecordSize, 'r');
                 unsigned char header[16] = {'V', 'E', 'X', 'A', 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 16};
                 for (long i = 0; i < records; ++i) {
                     const int out = open(kPlain, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
                     if (out < 0 || flock(out, LOCK_EX | LOCK_NB) != 0) Die("open and lock the plain log");
                     if (pread(out, header, sizeof header, 0) < 0) Die("read the header");
                     const off_t at = 16 + (i % 600) * static_cast<off_t>(kRecordSize);
                     const unsigned char end[4] = {0, 0, static_cast<unsigned char>((at + 100) >> 8),
                                                   static_cast<unsigned char>(at + 100)};
                     if (pwrite(out, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
                         fdatasync(out) != 0 || pwrite(out, end, sizeof end, 12) != 4 || close(out) != 0) {
                         Die("write a record");
                     }
                 }
             }},
            {"VEXALogSet into a 64 KiB log", records,
             [&] {
                 unlink(kLog);
                 char id[8];
                 for (long i = 0; i < records; ++i) {
                     std::snprintf(id, sizeof id, "%05ld", i % 100000);
                     if (VEXALogSet(VEXALOG_CLASS_SYS, 1, static_cast<uint32_t>(i), id, filler.c_str(), nullptr,
                                    nullptr) != 0) {
                         Die("VEXALogSet");
                     }
                 }
             }},
        },
        rounds);
    return 0;
}
