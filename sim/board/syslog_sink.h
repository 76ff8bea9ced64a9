// The board's system-log sink: a process of boardsim, outside the sandbox,
// that receives the datagrams sent to /dev/log inside the board (the socket
// .boardsim/log.sock is bound there) and appends one record line per
// message to .boardsim/syslog (format: sim/testing/syslog_record.h).
#ifndef BOARDSIM_SYSLOG_SINK_H
#define BOARDSIM_SYSLOG_SINK_H

#include "syslog_record.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace boardsim {

// Splits one datagram as glibc's syslog(3) (or logger(1)) sends it into
// priority, identifier and text.
RawSyslogRecord ParseSyslogDatagram(std::string_view datagram);

class SyslogSink {
public:
    SyslogSink() = default;
    SyslogSink(const SyslogSink &) = delete;
    SyslogSink &operator=(const SyslogSink &) = delete;
    ~SyslogSink() { Stop(); }

    // Binds SIMDIR/log.sock and starts the sink process.
    bool Start(const std::string &simDir);
    // Records every message already sent, then ends the sink process.
    void Stop();

private:
    pid_t pid_ = -1;
    int control_ = -1; // closing it tells the sink to drain and stop
};

} // namespace boardsim

#endif
