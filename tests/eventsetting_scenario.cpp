/*
 * Runs the eventsetting binary as a forked child, with an environment built from request variables
 * and the form body on a pipe, then splits its output into header fields, a status number and a
 * parsed JSON body. Load and Apply build GET and POST variables for user admin and pass them
 * through Merge, so a scenario can add, replace or drop any of them before Run. Stored,
 * StoredBytes, LogEntries and Traces read back the settings file, the tab-separated change log and
 * the error-priority syslog lines. Reset deletes the settings and the log, empties the system mail
 * configuration and clears the syslog, so each scenario starts from the same state.
 */
#include "eventsetting_scenario.h"

#include "board_test.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace cgi {

namespace {

constexpr const char *kSettings = "/usr/vexa/etc/surveillance/notification.json";
constexpr const char *kLog = "/var/log/surveillance/event.log";

// Reads until end of file or a real error, retrying reads interrupted by a signal; text is
// appended only when n > 0, so an EINTR pass adds nothing, and any other error ends the loop with
// what was read so far.
std::string ReadAll(int fd) {
    std::string text;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Gives a null Json::Value for text that is not valid JSON, an empty body included, so callers
// check isObject or isNull instead of seeing parse errors.
Json::Value Parse(const std::string &text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &value, &errors)) return Json::Value();
    return value;
}

} // namespace

// Writes the whole body, then closes the write end so the program sees end of input, reads all
// output and only then reaps the child, so the call blocks until eventsetting exits.
Reply Run(const Vars &vars, const std::string &body) {
    // Ignored so that a child which exits without reading its body makes write fail with EPIPE
    // instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    Reply reply;
    if (pipe(in) != 0 || pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return reply;
    }
    pid_t pid = fork();
    // The child's environment holds only the given variables plus any sanitizer options, so
    // nothing of the test's own environment reaches the request; exit code 127 means execve
    // failed.
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // All four ends are closed after dup2; a copy of in[1] left open in the child would keep
        // its own standard input from ever reaching end of file.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        std::vector<std::string> env;
        for (auto &[k, v] : vars) env.push_back(k + "=" + v);
        // The sanitizers' settings of the board (a sanitizer build).
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *value = getenv(name)) env.push_back(std::string(name) + "=" + value);
        std::vector<char *> envp;
        for (auto &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(EVENTSETTING_BINARY), nullptr};
        execve(EVENTSETTING_BINARY, argv, envp.data());
        _exit(127);
    }
    // The parent must drop its copy of out[1], or ReadAll would never see end of file, because a
    // writer would still be open.
    close(in[0]);
    close(out[1]);
    // Bodies of the scenarios fit the pipe; a refused one stays unread.
    if (!body.empty() && write(in[1], body.data(), body.size()) < 0 && errno != EPIPE) ADD_FAILURE() << "write";
    close(in[1]);
    reply.raw = ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A killed child is reported as a shell does, 128 plus the signal, e.g. SIGKILL (9) gives 137.
    reply.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    // The header ends at the first empty CRLF line; without one, no headers, status or JSON are
    // filled in and status stays 0.
    size_t end = reply.raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no CGI header in: " << reply.raw;
        return reply;
    }
    // end + 2 keeps the last header line's CRLF so that getline returns that line; trailing CRs
    // are stripped, only lines containing ": " become headers, and a repeated name keeps its last
    // value.
    std::istringstream head(reply.raw.substr(0, end + 2));
    std::string line;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(": ");
        if (colon != std::string::npos) reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    // atoi takes the leading number, e.g. "400 Bad Request" gives 400; a missing Status header
    // gives 0.
    reply.status = std::atoi(reply.headers["Status"].c_str());
    reply.json = Parse(reply.raw.substr(end + 4));
    return reply;
}

// Percent-encodes every byte outside letters, digits and -._~, e.g. a space becomes %20 and '@'
// becomes %40, and joins the pairs with '&' in form order, keeping repeated names; esc holds three
// characters and the terminator.
std::string Encode(const Form &form) {
    std::string text;
    for (auto &[name, value] : form) {
        if (!text.empty()) text += '&';
        for (const std::string *part : {&name, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    text += static_cast<char>(c);
                } else {
                    char esc[4];
                    std::snprintf(esc, sizeof esc, "%%%02X", c);
                    text += esc;
                }
            }
            if (part == &name) text += '=';
        }
    }
    return text;
}

namespace {

// An empty value erases the variable instead of setting it, e.g. {"HTTP_ORIGIN", ""} sends a POST
// with no origin at all, so a change can never make a variable empty.
Vars Merge(Vars vars, const Vars &changes) {
    for (auto &[k, v] : changes) {
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    return vars;
}

} // namespace

Reply Load(const Vars &changes) {
    return Run(Merge({{"REQUEST_METHOD", "GET"},
                      {"QUERY_STRING", ""},
                      {"REMOTE_USER", "admin"},
                      {"AUTH_TYPE", "Basic"},
                      {"HTTP_HOST", kHost},
                      {"SCRIPT_NAME", "/webapi/eventsetting.cgi"}},
                     changes));
}

// CONTENT_LENGTH is the byte count of the encoded body and is set before Merge, so a change can
// replace it with a mismatched length.
Reply Apply(const Form &form, const Vars &changes) {
    const std::string body = Encode(form);
    return Run(Merge({{"REQUEST_METHOD", "POST"},
                      {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                      {"CONTENT_LENGTH", std::to_string(body.size())},
                      {"REMOTE_USER", "admin"},
                      {"AUTH_TYPE", "Basic"},
                      {"HTTP_HOST", kHost},
                      {"HTTP_ORIGIN", kOrigin},
                      {"SCRIPT_NAME", "/webapi/eventsetting.cgi"}},
                     changes),
               body);
}

// Null both when the file is absent and when it is not valid JSON; StoredBytes gives the raw text.
Json::Value Stored() {
    if (!boardtest::FileExists(kSettings)) return Json::Value();
    return Parse(boardtest::ReadFile(kSettings));
}

std::string StoredBytes() { return boardtest::FileExists(kSettings) ? boardtest::ReadFile(kSettings) : ""; }

// Writes the file directly rather than through eventsetting, so a scenario starts from known
// settings with no change log entries; mkdir -p lets the write succeed when the directory does not
// yet exist.
void StoreCustom(const std::string &password) {
    Json::Value v;
    v["method"] = 2;
    v["smtp_server"] = "smtp.example.com";
    v["smtp_port"] = 587;
    v["ssl"] = true;
    v["email"] = "ops@example.com";
    v["email2"] = "night@example.com";
    v["auth"] = true;
    v["send_test_mail"] = false;
    v["user"] = "camera-ops";
    v["password"] = password;
    ASSERT_EQ(system("mkdir -p /usr/vexa/etc/surveillance"), 0);
    boardtest::WriteFile(kSettings, Json::writeString(Json::StreamWriterBuilder(), v));
}

// Lines are split at every tab, so empty fields stay as "", e.g. "t\tX\tY\t\t" gives t, X, Y, "",
// "" and then X, Y, "", "" once the first field is dropped; a line with no tab becomes an empty
// entry.
std::vector<std::vector<std::string>> LogEntries() {
    std::vector<std::vector<std::string>> entries;
    if (!boardtest::FileExists(kLog)) return entries;
    std::istringstream in(boardtest::ReadFile(kLog));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        fields.erase(fields.begin()); // the time stamp
        entries.push_back(fields);
    }
    return entries;
}

void ClearLog() { unlink(kLog); }

std::vector<std::string> Traces() { return boardtest::SyslogMessages(LOG_ERR); }

// The system mail configuration is emptied rather than deleted; the hasSysMail scenario shows that
// an empty file reports no system mail.
void Reset() {
    unlink(kSettings);
    ClearLog();
    boardtest::WriteFile("/etc/vexainfo.conf", "");
    boardtest::SyslogClear();
}

} // namespace cgi
