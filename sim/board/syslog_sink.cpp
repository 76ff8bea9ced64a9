/*
 * Receives system-log datagrams on a Unix datagram socket in a forked child and appends one
 * formatted record line per datagram to the syslog file. ParseSyslogDatagram removes the "<PRI>"
 * prefix and then splits either the RFC 5424 form or the BSD form into an identifier and text.
 * Start binds the socket, opens the record file and a pipe, and forks; the child runs SinkLoop
 * until the pipe's write end is closed. Stop closes that end and waits for the child, so each
 * datagram queued before Stop is recorded.
 */
#include "syslog_sink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace boardsim {

namespace {

// LOG_USER | LOG_NOTICE: what a message without a priority counts as.
constexpr int kDefaultPri = 13;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "Mmm dd hh:mm:ss " as glibc writes it.
bool StartsWithBsdTimestamp(std::string_view s) {
    // The prefix is sixteen characters: three letters, a space, a day padded with a space or given
    // as a digit, a second digit, then hh:mm:ss and a space, as in "Jan  5 10:00:00 ".
    if (s.size() < 16) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return letter(s[0]) && letter(s[1]) && letter(s[2]) && s[3] == ' ' && (s[4] == ' ' || IsDigit(s[4])) &&
           IsDigit(s[5]) && s[6] == ' ' && IsDigit(s[7]) && IsDigit(s[8]) && s[9] == ':' && IsDigit(s[10]) &&
           IsDigit(s[11]) && s[12] == ':' && IsDigit(s[13]) && IsDigit(s[14]) && s[15] == ' ';
}

// Returns the text up to the next space and leaves S just after that space; when no space remains,
// all of S is returned and S becomes empty.
std::string_view NextField(std::string_view &s) {
    size_t space = s.find(' ');
    std::string_view field = s.substr(0, space);
    s = space == std::string_view::npos ? std::string_view() : s.substr(space + 1);
    return field;
}

// "1 TIMESTAMP HOST APP PROCID MSGID SD [MSG]"
RawSyslogRecord ParseRfc5424(int pri, std::string_view s) {
    // The header fields are skipped without checks; only the application name and the message are
    // kept.
    RawSyslogRecord r{pri, "", ""};
    NextField(s); // version
    NextField(s); // timestamp
    NextField(s); // host
    std::string_view app = NextField(s);
    NextField(s); // process id
    NextField(s); // message id
    if (s.starts_with("-")) {
        s.remove_prefix(1);
    } else {
        // Structured data: [id param="va\]lue"]... ; skip with its escapes.
        bool inQuotes = false;
        size_t i = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            // A backslash inside quotes skips the next character, so an escaped quote or bracket
            // does not end a value. The scan stops at the first space that follows a ']' outside
            // quotes.
            if (c == '\\' && inQuotes) ++i;
            else if (c == '"') inQuotes = !inQuotes;
            else if (c == ' ' && !inQuotes && i > 0 && s[i - 1] == ']') break;
        }
        // The escape skip can carry i past the end when the text ends in a backslash; min keeps
        // the prefix removal in range.
        s.remove_prefix(std::min(i, s.size()));
    }
    if (s.starts_with(" ")) s.remove_prefix(1);
    // The UTF-8 byte-order mark that may open an RFC 5424 message is dropped from the text.
    if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
    // A nil application name ("-") leaves the identifier empty.
    if (app != "-") r.ident = app;
    r.text = s;
    return r;
}

} // namespace

RawSyslogRecord ParseSyslogDatagram(std::string_view s) {
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    int pri = kDefaultPri;
    if (s.starts_with("<")) {
        size_t close = s.find('>');
        // The brackets must hold one to three digits with a value of at most 191, which is
        // facility 23 times 8 plus severity 7; for example, "<34>" gives 34. A malformed prefix
        // stays in the text, and the default priority applies.
        if (close != std::string_view::npos && close >= 2 && close <= 4) {
            int value = 0;
            bool digits = true;
            for (char c : s.substr(1, close - 1)) {
                digits = digits && IsDigit(c);
                value = value * 10 + (c - '0');
            }
            if (digits && value <= 191) {
                pri = value;
                s.remove_prefix(close + 1);
            }
        }
    }
    // RFC 5424 is recognised by its version "1 " followed by the first digit of the timestamp.
    if (s.size() > 2 && s[0] == '1' && s[1] == ' ' && IsDigit(s[2])) return ParseRfc5424(pri, s);
    if (StartsWithBsdTimestamp(s)) s.remove_prefix(16);

    RawSyslogRecord r{pri, "", ""};
    size_t colon = s.find(": ");
    std::string_view header = colon == std::string_view::npos ? std::string_view() : s.substr(0, colon);
    if (colon == std::string_view::npos) {
        // No identifier: the whole rest is the text.
        r.text = s;
        return r;
    }
    // "HOST TAG" as the network form of the header has it.
    if (size_t space = header.rfind(' '); space != std::string_view::npos) header.remove_prefix(space + 1);
    if (header.ends_with("]")) {
        size_t open = header.rfind('[');
        if (open != std::string_view::npos) header = header.substr(0, open);
    }
    // Trace: "Jan  5 10:00:00 box cron[42]: job done" loses its timestamp, and the header "box
    // cron[42]" becomes "cron[42]" after its last space, then "cron" without the process id. The
    // text is "job done".
    r.ident = header;
    r.text = s.substr(colon + 2);
    return r;
}

namespace {

// Loops over short writes and EINTR, and returns false on any other error or on a zero-byte write,
// leaving errno for the caller's report.
bool WriteAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Blocks in poll on both the socket and the control pipe. Once the pipe reports anything, which
// means its write end was closed, reads become non-blocking, and the first empty read ends the
// process with status 0. Everything queued before Stop is therefore recorded. Other errors end it
// with status 1.
[[noreturn]] void SinkLoop(int sock, int control, int record) {
    std::vector<char> buf(64 * 1024);
    bool draining = false;
    for (;;) {
        if (!draining) {
            struct pollfd fds[2] = {{sock, POLLIN, 0}, {control, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                _exit(1);
            }
            // The control pipe only ever closes: drain what is queued, then stop.
            if (fds[1].revents) draining = true;
            if (!(fds[0].revents & POLLIN) && !draining) continue;
        }
        // Each recv takes one datagram; a datagram longer than the 64 KiB buffer is cut at the
        // buffer size.
        ssize_t n = ::recv(sock, buf.data(), buf.size(), draining ? MSG_DONTWAIT : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (draining) _exit(0);
                continue;
            }
            _exit(1);
        }
        auto record_line = FormatRecordLine(ParseSyslogDatagram(std::string_view(buf.data(), static_cast<size_t>(n))));
        // A failed write is reported but does not stop the sink, and later messages are still
        // written.
        if (!WriteAll(record, record_line)) {
            std::fprintf(stderr, "boardsim: cannot record a system-log message: %s\n", std::strerror(errno));
        }
    }
}

} // namespace

bool SyslogSink::Start(const std::string &simDir) {
    int dirFd = ::open(simDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        std::fprintf(stderr, "boardsim: cannot open %s: %s\n", simDir.c_str(), std::strerror(errno));
        return false;
    }
    // Bound through the directory descriptor, so that a long board path
    // does not hit the socket address limit.
    std::string address = "/proc/self/fd/" + std::to_string(dirFd) + "/log.sock";
    ::unlinkat(dirFd, "log.sock", 0);
    // Opened for appending, so new records follow those of earlier runs.
    int record = ::openat(dirFd, "syslog", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", address.c_str());
    // Mode 0666 on the socket lets processes of any user in the board send to it.
    bool ok = record >= 0 && sock >= 0 &&
              ::bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 &&
              ::fchmodat(dirFd, "log.sock", 0666, 0) == 0;
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of programs this process later executes, so only it and
    // the sink hold them.
    if (ok) ok = ::pipe2(pipeFds, O_CLOEXEC) == 0;
    if (!ok) std::fprintf(stderr, "boardsim: cannot start the system-log sink in %s: %s\n", simDir.c_str(), std::strerror(errno));
    ::close(dirFd);
    if (ok) {
        pid_ = ::fork();
        // The child must close its copy of the write end; otherwise the pipe would never report a
        // hangup and the drain would never begin.
        if (pid_ == 0) {
            ::close(pipeFds[1]);
            // An interrupt at the terminal ends the board; the sink stops
            // only after recording what the board sent.
            ::signal(SIGINT, SIG_IGN);
            SinkLoop(sock, pipeFds[0], record);
        }
        // When the fork fails, the write end is closed and control_ stays -1, so Stop then has
        // nothing to do.
        if (pid_ < 0) {
            std::fprintf(stderr, "boardsim: cannot fork the system-log sink: %s\n", std::strerror(errno));
            ok = false;
            ::close(pipeFds[1]);
        } else {
            control_ = pipeFds[1];
        }
        ::close(pipeFds[0]);
    }
    // The parent drops its socket and record descriptors, while the sink keeps its own copies from
    // the fork.
    if (sock >= 0) ::close(sock);
    if (record >= 0) ::close(record);
    return ok;
}

// The control pipe is closed before the wait because only that tells the sink to drain and exit;
// waiting first would block forever. Both fields are reset, so a second call, such as the
// destructor's after an explicit Stop, does nothing.
void SyslogSink::Stop() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (pid_ > 0) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

} // namespace boardsim
