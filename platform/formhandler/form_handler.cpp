// The form-handler framework of libvgcgi2: request checks, dispatch and the
// JSON response envelope.
#include "form_handler.h"

#include <json/writer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
    // would pass as negative values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "scheme://host[:port]" in lower case, without the scheme's default port;
// empty when TEXT is no such origin (or "null").
std::string NormalOrigin(std::string_view scheme, std::string_view hostPort) {
    if (hostPort.empty()) return "";
    std::string s = Lower(scheme), host = Lower(hostPort);
    if ((s == "http" && host.ends_with(":80")) || (s == "https" && host.ends_with(":443")))
        host.erase(host.rfind(':'));
    return s + "://" + host;
}

// The origin of an absolute URL (an Origin or Referer header); empty when
// there is none.
std::string OriginOf(std::string_view url) {
    size_t sep = url.find("://");
    // Text without "://", such as the opaque origin "null", or with nothing before it, has no
    // origin and yields the empty string, which SameOrigin never matches.
    if (sep == std::string_view::npos || sep == 0) return "";
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Credentials in a Referer are no part of its origin.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return NormalOrigin(url.substr(0, sep), authority);
}

// Writes in a loop because write may take only part of the text. An interrupted call is retried;
// any other failure or a zero-length write ends the output without a report.
void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

ServerFormHandler::Io ProcessIo() {
    return {[](const char *name) -> const char * { return std::getenv(name); }, STDIN_FILENO, STDOUT_FILENO};
}

} // namespace

const char *FormHandlerStatusText(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Internal Server Error";
    }
}

ServerFormHandler::ServerFormHandler() : ServerFormHandler(ProcessIo()) {}

// The request is read during construction, so Process finds the method, variables, fields and any
// read error already in hylan_. Process asks Error(), so the result of Read is not kept here.
ServerFormHandler::ServerFormHandler(const Io &io) : out_(io.out) { hylan_.Read(io.env, io.in); }

ServerFormHandler::~ServerFormHandler() = default;

bool ServerFormHandler::Authenticate() { return true; }

bool VigServerFormHandler::Authenticate() {
    // A missing REMOTE_USER and an empty one both count as unauthenticated and lead to 401.
    const char *user = hylan_.Variable("REMOTE_USER");
    return user && *user;
}

void ServerFormHandler::SetFormErrInfo(const char *section, const char *key, int line) {
    // Only a non-empty section marks a form error. A call with a null or empty SECTION records
    // nothing that HasFormErr sees, so a later call can still replace it.
    if (HasFormErr()) return;
    errSection_ = section ? section : "";
    errKey_ = key ? key : "";
    errLine_ = line;
}

void ServerFormHandler::ReportSuccess(const Json::Value &value) {
    reported_ = true;
    status_ = 200;
    body_ = Json::Value(Json::objectValue);
    body_["success"] = true;
    body_["data"] = value;
}

void ServerFormHandler::ReportError() {
    // Without a recorded form error the failure has no text for the page to show, so it is
    // answered as a 500.
    if (!HasFormErr()) {
        Refuse(500, "The request could not be carried out");
        return;
    }
    Refuse(400, "The settings were not accepted");
    // Refuse has already filled "code" and "message"; the form error's place is added beside them
    // in the same "error" object.
    Json::Value &error = body_["error"];
    error["sec"] = errSection_;
    error["key"] = errKey_;
    error["line"] = errLine_;
}

void ServerFormHandler::Refuse(int status, const std::string &message) {
    reported_ = true;
    status_ = status;
    body_ = Json::Value(Json::objectValue);
    body_["success"] = false;
    body_["error"]["code"] = status;
    body_["error"]["message"] = message;
}

bool ServerFormHandler::SameOrigin() const {
    const char *origin = hylan_.Variable("HTTP_ORIGIN");
    const char *referer = hylan_.Variable("HTTP_REFERER");
    // Origin is preferred and Referer is consulted only when no Origin came. So an Origin from
    // another site refuses the request even when the Referer matches.
    const char *given = origin ? origin : referer;
    // A client that names no origin at all (a command-line tool) is not a
    // browser that another site could steer.
    if (!given) return true;
    const char *https = hylan_.Variable("HTTPS");
    const char *scheme = hylan_.Variable("REQUEST_SCHEME");
    // HTTPS "on" (in any case) or "1" selects https; otherwise a non-empty REQUEST_SCHEME is used;
    // otherwise http.
    std::string ownScheme = https && (strcasecmp(https, "on") == 0 || std::strcmp(https, "1") == 0) ? "https"
                            : scheme && *scheme                                                         ? scheme
                                                                                                        : "http";
    const char *host = hylan_.Variable("HTTP_HOST");
    std::string own = NormalOrigin(ownScheme, host ? host : "");
    std::string theirs = OriginOf(given);
    // Without HTTP_HOST the own origin is empty and nothing can match it, so such a POST that
    // names an origin gets 403.
    return !own.empty() && own == theirs;
}

int ServerFormHandler::Process() {
    const std::string &method = hylan_.Method();
    // The checks run in this order and the first that fails decides the status. A PUT from an
    // unauthenticated caller gets 405, not 401, and read errors surface only for an authenticated
    // GET or POST.
    if (method != "GET" && method != "POST") {
        Refuse(405, "Only GET (load) and POST (apply) are accepted");
    } else if (!Authenticate()) {
        Refuse(401, "Log in first");
    } else if (hylan_.Error() != HylanError::None) {
        switch (hylan_.Error()) {
        case HylanError::TooLarge: Refuse(413, "The request is too large"); break;
        case HylanError::BadContentType: Refuse(415, "The form must be sent as application/x-www-form-urlencoded"); break;
        case HylanError::BadLength: Refuse(400, "The request body is incomplete"); break;
        default: Refuse(400, "The form data is malformed"); break;
        }
    } else if (method == "GET" && !hylan_.Fields().empty()) {
        Refuse(400, "Settings change only through POST");
    } else if (method == "POST" && !SameOrigin()) {
        Refuse(403, "Changes are accepted only from the settings page itself");
    } else {
        try {
            // reported_ is cleared so that a handler returning without ReportSuccess or
            // ReportError is noticed. ReportError then answers 400 if a form error was recorded,
            // and 500 otherwise.
            reported_ = false;
            if (method == "GET")
                LoadSettings();
            else
                ApplySettings();
            if (!reported_) ReportError();
        } catch (...) {
            // Any exception from the handler replaces whatever it had reported with a 500
            // envelope, so a response is still written.
            Refuse(500, "The request could not be carried out");
        }
    }
    WriteResponse();
    return status_;
}

void ServerFormHandler::WriteResponse() const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The CGI "Status:" header gives the web server the HTTP status, and FormHandlerStatusText
    // supplies its reason text.
    std::string head = "Status: " + std::to_string(status_) + " " + FormHandlerStatusText(status_) + "\r\n";
    head += "Content-Type: application/json; charset=utf-8\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    // Allow is sent only with the 405 answer and names the two methods Process accepts.
    if (status_ == 405) head += "Allow: GET, POST\r\n";
    head += "\r\n";
    WriteAll(out_, head + Json::writeString(builder, body_) + "\n");
}
