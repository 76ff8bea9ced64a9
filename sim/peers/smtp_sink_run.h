// Test support: the SMTP sink (smtpsink) run from a test inside a board,
// and what it recorded.
#ifndef SMTP_SINK_RUN_H
#define SMTP_SINK_RUN_H

#include <json/value.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace peers {

// Where the board's programs find the certificate authorities they trust
// (libcurl's default bundle on Debian).
inline constexpr const char *kCaBundle = "/etc/ssl/certs/ca-certificates.crt";

struct SmtpSinkOptions {
    bool tls = false;         // offer STARTTLS with a certificate made now
    bool implicitTls = false; // TLS from the first byte instead
    bool trustCertificate = true; // with TLS: put the certificate into kCaBundle
    std::string user, password;   // accept only this login (empty: any)
    int port = 0;                 // 0: a free one
};

class SmtpSink {
public:
    // Starts the sink on a free loopback port; a failure fails the test.
    explicit SmtpSink(const SmtpSinkOptions &options = {});
    ~SmtpSink();
    SmtpSink(const SmtpSink &) = delete;
    SmtpSink &operator=(const SmtpSink &) = delete;

    bool Running() const { return pid_ > 0 && port_ > 0; }
    int Port() const { return port_; }
    // The sessions recorded so far (the record format is in smtp_sink.cpp).
    std::vector<Json::Value> Sessions() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

} // namespace peers

#endif
