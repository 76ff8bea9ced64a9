/*
 * Starts the smtpsink binary as a child process for a test and reads back what it recorded. The
 * constructor makes a private temporary directory, optionally puts a self-signed certificate there
 * through the openssl command, then starts the sink recording into that directory and learns its
 * port from the first line it prints. The destructor stops and reaps the child, and Sessions()
 * parses the record file, one JSON value per line.
 */
#include "smtp_sink_run.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peers {

namespace {

// Runs ARGV and waits; true when it exited with 0.
bool RunQuietly(const std::vector<std::string> &args) {
    // The child discards its output and runs the command found through PATH; a failed exec exits
    // 127, which is reported as false like any nonzero status.
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

SmtpSink::SmtpSink(const SmtpSinkOptions &options) {
    char dir[] = "/tmp/smtpsink.XXXXXX";
    if (!mkdtemp(dir)) {
        ADD_FAILURE() << "cannot make the sink's directory";
        return;
    }
    dir_ = dir;
    std::vector<std::string> args = {SMTPSINK_BINARY, "--record", dir_ + "/sessions", "--port",
                                     std::to_string(options.port)};
    if (options.tls || options.implicitTls) {
        // A certificate for the loopback address, made for this sink only.
        // The board's /etc has no OpenSSL configuration: a minimal one.
        const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem", conf = dir_ + "/req.cnf";
        std::ofstream(conf) << "[req]\ndistinguished_name = dn\n[dn]\n";
        if (!RunQuietly({"openssl", "req", "-config", conf, "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost", "-addext",
                         "subjectAltName=DNS:localhost,IP:127.0.0.1"})) {
            ADD_FAILURE() << "openssl cannot make a test certificate";
            return;
        }
        args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});
        if (options.implicitTls) args.push_back("--implicit-tls");
        if (options.trustCertificate) {
            // Appending to the shared CA bundle lets the board's programs verify this certificate;
            // mkdir results are ignored because the directories may already exist.
            mkdir("/etc/ssl", 0755);
            mkdir("/etc/ssl/certs", 0755);
            std::ifstream in(cert);
            std::ofstream out(kCaBundle, std::ios::app);
            out << in.rdbuf();
        }
    }
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});

    int out[2];
    // Without a pipe no child starts: pid_ stays -1 and port_ stays 0, so Running() is false.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port_) != 1)
        ADD_FAILURE() << "the SMTP sink did not start: " << line;
}

SmtpSink::~SmtpSink() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<Json::Value> SmtpSink::Sessions() const {
    std::vector<Json::Value> sessions;
    std::ifstream in(dir_ + "/sessions");
    std::string line;
    Json::CharReaderBuilder builder;
    // A missing record file yields an empty list; a line that does not parse fails the test
    // without stopping the others.
    while (std::getline(in, line)) {
        Json::Value session;
        std::string errors;
        std::istringstream stream(line);
        if (Json::parseFromStream(builder, stream, &session, &errors))
            sessions.push_back(session);
        else
            ADD_FAILURE() << "unreadable session record: " << line;
    }
    return sessions;
}

} // namespace peers
