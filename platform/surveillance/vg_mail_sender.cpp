// VGMailSender: the application's mails over SMTP.
#include "vg_mail_sender.h"

#include "notification.h"
#include "vexa_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// Both values are in seconds: the first limits connecting, the second the whole transfer including
// the connect.
constexpr long kConnectTimeout = 10; // seconds
constexpr long kTimeout = 60;

// Where a mail goes and through which server.
struct Route {
    std::string server;
    // Until RouteOfSettings fills the route, it defaults to port 25, plain SMTP and no login.
    int port = 25;
    bool ssl = false;
    bool auth = false;
    std::string user, password;
    std::string sender;
    std::vector<std::string> recipients;
};

// SendMail refuses any sender or recipient containing a C0 control or DEL, so an address cannot
// break the envelope command or header line it is placed in.
bool HasControl(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Only a whole decimal text from 1 to 65535 counts: "587" gives 587, while "", "25x" or "70000"
// give FALLBACK.
int PortOf(const char *text, int fallback) {
    if (!text || !*text) return fallback;
    char *end = nullptr;
    long port = std::strtol(text, &end, 10);
    return *end == '\0' && port >= 1 && port <= 65535 ? static_cast<int>(port) : fallback;
}

bool IsYes(const char *text) { return text && std::strcmp(text, "yes") == 0; }

// The route of the stored settings; false when notification is off.
bool RouteOfSettings(Route *route) {
    Notification settings;
    settings.Reload();
    VEXAMAILINFO system {};
    // The system record is read for every method, because the sender below always comes from it,
    // even for a custom account.
    VEXAMailGet(&system);
    switch (settings.GetMethod()) {
    case NOTIFICATION_CUSTOM:
        route->server = settings.GetServer();
        route->port = settings.GetPort();
        route->ssl = settings.GetSSL();
        route->auth = settings.NeedAuth();
        route->user = settings.GetUserName();
        route->password = settings.GetPassword();
        // Empty addresses are skipped, so a custom account yields zero, one or two recipients.
        for (const std::string &addr : {settings.GetEmailAddr(), settings.GetEmailAddr2()})
            if (!addr.empty()) route->recipients.push_back(addr);
        break;
    case NOTIFICATION_SYSTEM:
        route->server = system.szServer;
        // An empty or unusable port text means 25, and only the exact text "yes" turns SSL or
        // authentication on.
        route->port = PortOf(system.szPort, 25);
        route->ssl = IsYes(system.szSSL);
        route->auth = IsYes(system.szAuth);
        route->user = system.szUser;
        route->password = system.szPassword;
        for (const char *addr : {system.szRcpt1, system.szRcpt2, system.szRcpt3})
            if (*addr) route->recipients.emplace_back(addr);
        break;
    default: return false;
    }
    // Without a system sender, the first recipient becomes the sender; with neither, the sender is
    // empty and SendMail refuses to send.
    route->sender = *system.szSender ? system.szSender : route->recipients.empty() ? "" : route->recipients.front();
    return true;
}

std::string HostName() {
    char name[256] = "";
    // The buffer is zeroed and gethostname gets one byte less, so a truncated name stays
    // terminated; a failure or empty name gives the fixed phrase.
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "the surveillance station";
    return name;
}

std::string DateHeader() {
    char text[64] = "";
    time_t now = ::time(nullptr);
    struct tm local {};
    // If localtime_r fails, the Date header carries an empty value.
    if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

// Only printable ASCII and UTF-8 in a header text, as one line.
std::string OneLine(const char *text) {
    std::string out;
    // Control bytes become spaces, so a camera or event text cannot end a header line or add one;
    // bytes above 0x7F pass unchanged.
    for (const char *p = text ? text : ""; *p; ++p) out.push_back(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    return out;
}

std::string Message(const Route &route, int mailType, const char *camera, const char *event, const char *detail) {
    const std::string host = HostName();
    std::string subject, text;
    if (mailType == VGMAIL_TYPE_TEST) {
        subject = "Test mail from " + host;
        text = "This is a test mail from the surveillance application on " + host +
               ".\r\nE-mail notification of events reaches this address.\r\n";
    } else {
        // Camera "Cam 1" and event "Motion" on host "nvr" give the subject "Event on nvr: Cam 1
        // Motion".
        subject = "Event on " + host + ": " + OneLine(camera) + " " + OneLine(event);
        text = "Camera: " + OneLine(camera) + "\r\nEvent: " + OneLine(event) + "\r\n";
        // The detail adds one more body line only when it is non-empty.
        if (detail && *detail) text += OneLine(detail) + "\r\n";
    }
    std::string to;
    for (auto &addr : route.recipients) to += (to.empty() ? "" : ", ") + addr;
    std::string message = "Date: " + DateHeader() + "\r\n";
    message += "From: <" + route.sender + ">\r\n";
    message += "To: " + to + "\r\n";
    message += "Subject: " + subject + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    // The blank line ends the headers; the body that follows already uses CRLF line ends.
    message += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    return message + text;
}

// Upload state for ReadPayload: the message, which must outlive curl_easy_perform, and how many of
// its bytes have been handed over.
struct Payload {
    const std::string *text;
    size_t offset = 0;
};

size_t ReadPayload(char *buffer, size_t size, size_t count, void *user) {
    auto *payload = static_cast<Payload *>(user);
    // At most the buffer size libcurl offers is copied; once the offset reaches the end it returns
    // 0, which ends the upload.
    size_t n = std::min(size * count, payload->text->size() - payload->offset);
    std::memcpy(buffer, payload->text->data() + payload->offset, n);
    payload->offset += n;
    return n;
}

// The SMTP URL of the route, built part by part so that the server text is
// only ever a host name; empty when it is not one.
std::string Url(const Route &route) {
    CURLU *url = curl_url();
    if (!url) return "";
    std::string port = std::to_string(route.port);
    std::string result;
    char *text = nullptr;
    // smtps, TLS from the first byte, is chosen only for SSL on port 465; SSL on any other port
    // uses smtp with the STARTTLS demand that SendMail sets. A host text the URL API refuses
    // leaves the result empty.
    if (curl_url_set(url, CURLUPART_SCHEME, route.ssl && route.port == 465 ? "smtps" : "smtp", 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_HOST, route.server.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
        result = text;
    // curl_free accepts the null left behind when a step failed.
    curl_free(text);
    curl_url_cleanup(url);
    return result;
}

} // namespace

// Each instance pairs curl_global_init here with curl_global_cleanup in the destructor, and
// copying is deleted so the cleanup cannot run twice for one init.
VGMailSender::VGMailSender() { curl_global_init(CURL_GLOBAL_DEFAULT); }

VGMailSender::~VGMailSender() { curl_global_cleanup(); }

int VGMailSender::SendMail(int mailType, const char *camera, const char *event, const char *detail) {
    Route route;
    if (!RouteOfSettings(&route)) {
        syslog(LOG_ERR, "VGMailSender: e-mail notification is off, no mail sent");
        return -1;
    }
    if (route.recipients.empty() || route.sender.empty()) {
        syslog(LOG_ERR, "VGMailSender: no recipient or sender address, no mail sent");
        return -1;
    }
    bool badAddress = HasControl(route.sender);
    for (auto &addr : route.recipients) badAddress = badAddress || HasControl(addr);
    // An empty server or a port outside 1..65535 skips Url and leaves the URL empty, which is
    // refused just below.
    std::string url = route.server.empty() || route.port < 1 || route.port > 65535 ? "" : Url(route);
    if (badAddress || url.empty()) {
        syslog(LOG_ERR, "VGMailSender: the mail settings are not usable (server, port or addresses), no mail sent");
        return -1;
    }

    const std::string message = Message(route, mailType, camera, event, detail);
    Payload payload{&message};
    CURL *curl = curl_easy_init();
    if (!curl) return -1;
    struct curl_slist *rcpt = nullptr;
    // Each recipient goes into the envelope in angle brackets; the list is freed only after
    // curl_easy_perform, because libcurl reads it during the transfer.
    for (auto &addr : route.recipients) rcpt = curl_slist_append(rcpt, ("<" + addr + ">").c_str());
    const std::string from = "<" + route.sender + ">";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &payload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // Stops libcurl from using signals, such as for resolver timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeout);
    // Limits the handle to SMTP and SMTPS, whatever the URL names.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // CURLUSESSL_ALL makes the transfer fail when an smtp server does not offer STARTTLS.
    if (route.ssl) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (route.auth) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, route.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, route.password.c_str());
    }
    // Blocks until the dialogue ends or a timeout expires; any failure, including a recipient the
    // server refuses, is logged with the server, port and libcurl's text.
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        syslog(LOG_ERR, "VGMailSender: sending the mail through %s:%d failed: %s", route.server.c_str(), route.port,
               curl_easy_strerror(code));
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? 0 : -1;
}
