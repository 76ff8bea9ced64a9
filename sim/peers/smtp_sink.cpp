// smtpsink: an SMTP server for tests that accepts every mail and records
// each session, so that a test can see what a program really sent.
//
//   smtpsink --record FILE [--port N] [--tls-cert PEM --tls-key PEM]
//            [--implicit-tls] [--user NAME --password TEXT] [--sessions N] [--show]
//
// It listens on 127.0.0.1 only (port 0: a free one) and prints
// "listening on 127.0.0.1:<port>" on standard output once it accepts
// connections. With a certificate it offers STARTTLS (or, with
// --implicit-tls, speaks TLS from the first byte). With --user and
// --password only that login is accepted (535 otherwise); without them
// any login is. After N sessions (default: no limit) it exits. With
// --show it also prints each finished session for a person to read.
//
// Each finished session is appended to FILE as one JSON line:
//   {"tls":"none"|"starttls"|"implicit",
//    "auth":[{"mechanism":"PLAIN","user":..,"password":..,"accepted":true}],
//    "mails":[{"from":"a@b","rcpt":["c@d"],"data":"<message, dot-unstuffed>"}],
//    "commands":["EHLO x","STARTTLS",...]}   (AUTH arguments left out)
#include <json/value.h>
#include <json/writer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Bound on buffered bytes with no newline, checked before each read; a line can pass it by up to
// one 4096-byte chunk before ReadLine gives up.
constexpr size_t kMaxLine = 4096;
// 4 MiB: advertised as SIZE in the EHLO answer and checked against the unstuffed message in Data.
constexpr size_t kMaxData = 4 << 20;
// Set as SO_RCVTIMEO on each accepted socket, so a client silent this long makes the next read
// fail, and the session ends and is recorded.
constexpr int kSessionTimeoutSeconds = 30;

// Filled from the command line by main; sessions -1 means no limit, port 0 lets the kernel choose,
// and user and password are each checked only when set.
struct Options {
    std::string record;
    int port = 0;
    std::string cert, key;
    bool implicitTls = false;
    std::optional<std::string> user, password;
    long sessions = -1;
    bool show = false;
};

// One connection, plain or TLS, read line by line.
class Connection {
public:
    // Takes ownership of fd: the destructor closes it, after a TLS shutdown when TLS was started.
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
        ::close(fd_);
    }
    // Used both for implicit TLS before the greeting and after a STARTTLS reply; a failed
    // handshake makes the caller end the session.
    bool StartTls(SSL_CTX *ctx) {
        ssl_ = SSL_new(ctx);
        if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
        buffer_.clear(); // nothing sent before the handshake counts
        return SSL_accept(ssl_) == 1;
    }
    // One line without its CR LF; nullopt at the end or on an overlong line.
    std::optional<std::string> ReadLine() {
        // A buffered line is returned before any read, so several lines arriving in one packet are
        // served one by one.
        for (;;) {
            size_t eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                // Only one trailing CR is removed, so both CRLF and a bare LF end a line.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (buffer_.size() > kMaxLine) return std::nullopt;
            char chunk[4096];
            int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::read(fd_, chunk, sizeof chunk));
            // Only plain reads retry on EINTR; any SSL_read failure, a timeout or end of input
            // ends the session, and a last line without a newline is lost.
            if (n < 0 && !ssl_ && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Appends CRLF; a TLS reply is one SSL_write, a plain one loops over partial writes. Write
    // errors are dropped silently.
    void Send(const std::string &text) {
        std::string line = text + "\r\n";
        if (ssl_) {
            SSL_write(ssl_, line.data(), static_cast<int>(line.size()));
            return;
        }
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    bool Tls() const { return ssl_ != nullptr; }

private:
    int fd_;
    SSL *ssl_ = nullptr;
    std::string buffer_;
};

// Stops at the first '=' and rejects any other character outside the alphabet, blanks included;
// leftover bits short of a byte are dropped, so "YWI=" gives "ab" and an empty text gives an
// empty, not failed, result.
std::optional<std::string> Base64Decode(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

bool StartsWithWord(const std::string &line, const char *word) {
    size_t n = std::strlen(word);
    return line.size() >= n && strncasecmp(line.c_str(), word, n) == 0 && (line.size() == n || line[n] == ' ');
}

// The address inside "<...>" after a "MAIL FROM:" or "RCPT TO:" prefix.
std::string PathOf(const std::string &line, size_t prefix) {
    // Without brackets the whole rest is returned as is: "RCPT TO: c@d" gives " c@d" with its
    // blank, while "MAIL FROM:<a@b> SIZE=10" gives a@b.
    std::string rest = line.substr(prefix);
    size_t open = rest.find('<'), close = rest.find('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return rest.substr(open + 1, close - open - 1);
    return rest;
}

// Runs one SMTP conversation and builds its JSON record; it keeps references to the options and
// the connection, which must outlive it, and mail_ holds the envelope in progress, null when there
// is none.
class Session {
public:
    Session(const Options &options, SSL_CTX *ctx, Connection &conn) : options_(options), ctx_(ctx), conn_(conn) {
        record_["tls"] = "none";
        record_["auth"] = Json::Value(Json::arrayValue);
        record_["mails"] = Json::Value(Json::arrayValue);
        record_["commands"] = Json::Value(Json::arrayValue);
    }

    void Run() {
        if (options_.implicitTls) {
            // The handshake comes before the greeting; when it fails the session ends with no
            // greeting but is still recorded by main.
            if (!conn_.StartTls(ctx_)) return;
            record_["tls"] = "implicit";
        }
        conn_.Send("220 smtpsink ESMTP ready");
        while (auto line = conn_.ReadLine()) {
            // The verb is uppercased only for matching; the command list keeps the line as sent.
            std::string verb = line->substr(0, line->find(' '));
            for (auto &c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // AUTH is logged as its mechanism only, keeping credentials out of the command list;
            // lines read inside Auth and Data are not logged at all.
            record_["commands"].append(verb == "AUTH" ? "AUTH " + Word(*line, 1) : *line);
            if (verb == "EHLO" || verb == "HELO") {
                Ehlo(verb == "EHLO");
            } else if (verb == "STARTTLS") {
                if (!ctx_ || conn_.Tls()) {
                    conn_.Send("454 4.7.0 TLS not available");
                    continue;
                }
                conn_.Send("220 2.0.0 Ready to start TLS");
                if (!conn_.StartTls(ctx_)) return;
                record_["tls"] = "starttls";
                // An envelope given before TLS is dropped.
                Reset();
            } else if (verb == "AUTH") {
                Auth(*line);
            } else if (StartsWithWord(*line, "MAIL") && strncasecmp(line->c_str(), "MAIL FROM:", 10) == 0) {
                mail_ = Json::Value(Json::objectValue);
                mail_["from"] = PathOf(*line, 10);
                mail_["rcpt"] = Json::Value(Json::arrayValue);
                conn_.Send("250 2.1.0 Ok");
            } else if (StartsWithWord(*line, "RCPT") && strncasecmp(line->c_str(), "RCPT TO:", 8) == 0) {
                if (mail_.isNull()) {
                    conn_.Send("503 5.5.1 MAIL first");
                    continue;
                }
                mail_["rcpt"].append(PathOf(*line, 8));
                conn_.Send("250 2.1.5 Ok");
            } else if (verb == "DATA") {
                if (mail_.isNull() || mail_["rcpt"].empty()) {
                    conn_.Send("503 5.5.1 RCPT first");
                    continue;
                }
                // Data returns false on an oversized message or lost input, which ends the session
                // without a QUIT answer.
                if (!Data()) return;
            } else if (verb == "RSET") {
                Reset();
                conn_.Send("250 2.0.0 Ok");
            } else if (verb == "NOOP") {
                conn_.Send("250 2.0.0 Ok");
            } else if (verb == "QUIT") {
                // The answer waits until the session is recorded, so that a
                // client that has its answer finds its mail in the record.
                quit_ = true;
                return;
            } else {
                conn_.Send("502 5.5.2 Command not recognised");
            }
        }
    }

    const Json::Value &Record() const { return record_; }
    bool Quit() const { return quit_; }

private:
    // Splits on single blanks, counting from 0: Word("AUTH PLAIN abc", 2) is "abc", a missing word
    // is "", and two blanks in a row give an empty word.
    static std::string Word(const std::string &line, int index) {
        size_t start = 0;
        for (int i = 0; i < index; ++i) {
            start = line.find(' ', start);
            if (start == std::string::npos) return "";
            ++start;
        }
        return line.substr(start, line.find(' ', start) - start);
    }

    void Reset() { mail_ = Json::Value(); }

    void Ehlo(bool extended) {
        // EHLO and HELO both cancel an envelope in progress.
        Reset();
        if (!extended) {
            conn_.Send("250 smtpsink");
            return;
        }
        // Continuation lines use "250-" and the last "250 "; STARTTLS is offered only with a
        // certificate and before TLS, AUTH always, even on a plain connection.
        conn_.Send("250-smtpsink");
        if (ctx_ && !conn_.Tls()) conn_.Send("250-STARTTLS");
        conn_.Send("250-SIZE " + std::to_string(kMaxData));
        conn_.Send("250-8BITMIME");
        conn_.Send("250 AUTH PLAIN LOGIN");
    }

    void Auth(const std::string &line) {
        std::string mechanism = Word(line, 1);
        for (auto &c : mechanism) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string initial = Word(line, 2);
        std::optional<std::string> user, password;
        if (mechanism == "PLAIN") {
            if (initial.empty()) {
                conn_.Send("334 ");
                auto answer = conn_.ReadLine();
                if (!answer) return;
                initial = *answer;
            }
            auto decoded = Base64Decode(initial);
            // authzid NUL authcid NUL password
            size_t first = decoded ? decoded->find('\0') : std::string::npos;
            size_t second = first == std::string::npos ? first : decoded->find('\0', first + 1);
            // The authorization identity before the first NUL is ignored and the user is the text
            // between the NULs; fewer than two NULs, or a text that fails to decode, leaves user
            // unset and gets 501.
            if (second != std::string::npos) {
                user = decoded->substr(first + 1, second - first - 1);
                password = decoded->substr(second + 1);
            }
        } else if (mechanism == "LOGIN") {
            std::optional<std::string> encodedUser = initial.empty() ? std::nullopt : std::optional(initial);
            if (!encodedUser) {
                // The prompts are fixed base64 texts; each answer is read raw and decoded only
                // after both have arrived.
                conn_.Send("334 VXNlcm5hbWU6");
                encodedUser = conn_.ReadLine();
                if (!encodedUser) return;
            }
            conn_.Send("334 UGFzc3dvcmQ6");
            auto encodedPassword = conn_.ReadLine();
            if (!encodedPassword) return;
            // A cancelling "*" is not base64, so it gets 501 too, as does an answer with any blank
            // in it.
            user = Base64Decode(*encodedUser);
            password = Base64Decode(*encodedPassword);
        } else {
            conn_.Send("504 5.5.4 Unrecognised authentication type");
            return;
        }
        // Failed decodes are answered but not recorded in auth.
        if (!user || !password) {
            conn_.Send("501 5.5.2 Cannot decode the response");
            return;
        }
        // Each configured part is compared on its own: with only --user set any password goes with
        // that user, and with neither any login is accepted. The outcome is only answered and
        // recorded; no later command checks it.
        bool accepted = (!options_.user || *options_.user == *user) && (!options_.password || *options_.password == *password);
        Json::Value attempt;
        attempt["mechanism"] = mechanism;
        attempt["user"] = *user;
        attempt["password"] = *password;
        attempt["accepted"] = accepted;
        record_["auth"].append(attempt);
        conn_.Send(accepted ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication credentials invalid");
    }

    bool Data() {
        // Lines up to a lone "." are collected; a leading dot is removed from the others, and each
        // is stored with CRLF, so a bare-LF client's message is recorded with CRLF line ends.
        conn_.Send("354 End data with <CR><LF>.<CR><LF>");
        std::string data;
        while (auto line = conn_.ReadLine()) {
            if (*line == ".") {
                mail_["data"] = data;
                record_["mails"].append(mail_);
                Reset();
                conn_.Send("250 2.0.0 Ok: queued");
                return true;
            }
            if (!line->empty() && line->front() == '.') line->erase(0, 1);
            // The check leaves out the current line's CRLF, so the stored message may reach
            // kMaxData plus two bytes; past that the rest is not read, the mail is dropped and the
            // session ends.
            if (data.size() + line->size() > kMaxData) {
                conn_.Send("552 5.3.4 Message too big");
                return false;
            }
            data += *line + "\r\n";
        }
        // Input ending before the final dot drops the mail and ends the session.
        return false;
    }

    const Options &options_;
    SSL_CTX *ctx_;
    Connection &conn_;
    Json::Value record_;
    Json::Value mail_;
    bool quit_ = false;
};

// Opened anew for each session with O_APPEND, so records keep following one another even after the
// file is moved aside or truncated between sessions; a failure is reported on stderr and the
// server goes on.
void AppendRecord(const std::string &path, const Json::Value &record) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string line = Json::writeString(builder, record) + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "smtpsink: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "smtpsink: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
}

// A finished session as a person reads it.
void Show(const Json::Value &record, long number) {
    std::printf("smtpsink: session %ld, TLS: %s\n", number, record["tls"].asCString());
    for (auto &auth : record["auth"])
        std::printf("  AUTH %s user \"%s\" password \"%s\": %s\n", auth["mechanism"].asCString(),
                    auth["user"].asCString(), auth["password"].asCString(),
                    auth["accepted"].asBool() ? "accepted" : "refused");
    for (auto &mail : record["mails"]) {
        std::printf("  MAIL FROM:<%s>\n", mail["from"].asCString());
        for (auto &rcpt : mail["rcpt"]) std::printf("  RCPT TO:<%s>\n", rcpt.asCString());
        std::string data = mail["data"].asString();
        std::printf("  DATA (%zu bytes):\n", data.size());
        size_t start = 0;
        // Data ends every line with CRLF, so splitting on CRLF shows each line; the byte count
        // above includes those CRLFs.
        for (size_t eol; (eol = data.find("\r\n", start)) != std::string::npos; start = eol + 2)
            std::printf("    | %s\n", data.substr(start, eol - start).c_str());
    }
    std::fflush(stdout);
}

constexpr const char kUsage[] =
    "usage: smtpsink --record FILE [--port N] [--tls-cert PEM --tls-key PEM] [--implicit-tls]\n"
    "                [--user NAME --password TEXT] [--sessions N] [--show]\n"
    "       smtpsink --help | --version\n";

// A wrong command line: one line saying what, and where the help is.
int Usage(const std::string &message) {
    std::fprintf(stderr, "smtpsink: %s\nTry 'smtpsink --help' for more information.\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns the next argument and moves i past it, or null at the end.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (arg == "--help") return std::fputs(kUsage, stdout), 0;
        if (arg == "--version") return std::printf("smtpsink (vexa) %s\n", VEXA_VERSION), 0;
        if (arg == "--implicit-tls" || arg == "--show") {
            (arg == "--show" ? options.show : options.implicitTls) = true;
            continue;
        }
        static const std::set<std::string> kValueOptions = {"--record", "--port", "--tls-cert", "--tls-key",
                                                            "--user", "--password", "--sessions"};
        if (!kValueOptions.count(arg)) {
            return Usage((arg.starts_with("-") ? "unknown option " : "unexpected argument ") + arg);
        }
        if (!(v = value())) return Usage("no value for " + arg);
        // Numbers are read with atoi and atol unchecked, so a non-number gives 0; --sessions 0
        // makes the server exit right after announcing its port, and a negative count means no
        // limit.
        if (arg == "--record") options.record = v;
        else if (arg == "--port") options.port = std::atoi(v);
        else if (arg == "--tls-cert") options.cert = v;
        else if (arg == "--tls-key") options.key = v;
        else if (arg == "--user") options.user = v;
        else if (arg == "--password") options.password = v;
        else if (arg == "--sessions") options.sessions = std::atol(v);
        else return Usage("unknown option " + arg);
    }
    if (options.record.empty() || options.cert.empty() != options.key.empty() ||
        (options.implicitTls && options.cert.empty()))
        return Usage("--record FILE is needed, --tls-cert and --tls-key go together, --implicit-tls needs them");
    // Writing to a peer that has gone then fails with EPIPE instead of killing the server.
    std::signal(SIGPIPE, SIG_IGN);

    SSL_CTX *ctx = nullptr;
    if (!options.cert.empty()) {
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            std::fprintf(stderr, "smtpsink: cannot load the certificate and key\n");
            ERR_print_errors_fp(stderr);
            return 1;
        }
    }

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(options.port));
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::fprintf(stderr, "smtpsink: cannot listen on 127.0.0.1:%d: %s\n", options.port, std::strerror(errno));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
    // Flushed so a test reading a pipe sees the line at once rather than when the buffer fills.
    std::fflush(stdout);

    // Sessions are served one at a time; further clients wait in the backlog of 8 until the
    // current one ends.
    for (long served = 0; options.sessions < 0 || served < options.sessions; ++served) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                // An interrupted accept does not count as a session.
                --served;
                continue;
            }
            std::fprintf(stderr, "smtpsink: accept: %s\n", std::strerror(errno));
            return 1;
        }
        struct timeval timeout {kSessionTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Connection conn(fd);
        Session session(options, ctx, conn);
        session.Run();
        // Every session is recorded, whether it ended with QUIT, a failure or a timeout, before
        // any QUIT answer is sent; Show numbers sessions from 1.
        AppendRecord(options.record, session.Record());
        if (options.show) Show(session.Record(), served + 1);
        if (session.Quit()) conn.Send("221 2.0.0 Bye");
    }
    ::close(listener);
    if (ctx) SSL_CTX_free(ctx);
    return 0;
}
