// EventSettingHandler: loading and applying the notification settings.
#include "eventsetting.h"

#include "notification.h"
#include "vexa.h"
#include "vexa/app_locks.h"
#include "vexa_mail.h"
#include "vg_log.h"
#include "vg_mail_sender.h"

#include <json/value.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

// Item labels and values of the change log.
constexpr const char *kItemMethod = "Notification method";
constexpr const char *kItemServer = "SMTP server";
constexpr const char *kItemPort = "SMTP port";
constexpr const char *kItemEmail = "Primary e-mail address";
constexpr const char *kItemEmail2 = "Secondary e-mail address";
constexpr const char *kItemUser = "SMTP user name";
constexpr const char *kItemPassword = "SMTP password";
constexpr const char *kMethodTexts[] = {"Not email notification", "As notification setting in Management UI",
                                        "Custom notification"};
// How long a request waits for another one's change of the settings.
constexpr int kLockSeconds = 10;
// What the log shows for a new password.
constexpr const char *kHiddenPassword = "******";

// Section of the page's texts for the refused fields of the custom method.
constexpr const char *kSecNotification = "vg_notification";

void LogChange(const char *item, const std::string &value) {
    VGLog(VGLOG_TYPE_NOTIFICATION_SETTING, item, value.c_str(), "", "");
}

// A decimal number the way the form's numbers are read: leading blanks, a
// sign and digits; anything else (or nothing) counts as 0.
long FormNumber(const char *text) {
    if (!text) return 0;
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE) return value < 0 ? LONG_MIN : LONG_MAX;
    return value;
}

// A form text; a missing field counts as empty.
std::string FormText(const Hylan &form, const char *name) {
    const char *text = form.In(name, nullptr);
    return text ? text : "";
}

bool FormOn(const Hylan &form, const char *name) {
    const char *text = form.In(name, nullptr);
    return text && std::strcmp(text, "on") == 0;
}

// Text the settings keep and the page shows again: valid UTF-8 (the answer
// is UTF-8) without line breaks or other control characters (they would add
// lines to the stored settings and headers to the mails).
bool IsPlainText(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            continue;
        }
        // The shortest form only, no surrogates, nothing above U+10FFFF.
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < more || *p < low || *p > high) return false;
        for (++p, --more; more > 0; ++p, --more)
            if (*p < 0x80 || *p > 0xBF) return false;
    }
    return true;
}

// An e-mail address as the mail's envelope takes it: one plain address
// (dot-atoms, "@", a domain or an address literal), so nothing that ends
// the address or adds to it: no spaces, "<", ">", quotes, comments or lists.
// Such text would reach "RCPT TO:<...>" as parameters of its own.
bool IsPlainAddress(const std::string &text) {
    return IsPlainText(text) && text.find_first_of(" <>(),;\\\"") == std::string::npos;
}

// A port: 1 to 65535, decimal digits only (leading zeros are allowed).
bool ParsePort(const std::string &text, int *port) {
    if (text.empty()) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    if (value < 1) return false;
    *port = value;
    return true;
}

void SetMethodIfChanged(Notification &settings, NOTIFICATIONMETHOD method) {
    if (settings.GetMethod() == method) return;
    settings.SetMethod(method);
    LogChange(kItemMethod, kMethodTexts[method]);
    settings.Save();
}

} // namespace

int EventSettingHandler::LoadSettings() {
    Json::Value result;
    Notification settings;
    settings.Reload();

    VEXAMAILINFO mail {};
    VEXAMailGet(&mail);
    result["hasSysMail"] = mail.szServer && *mail.szServer && mail.szSender && *mail.szSender;
    result["smtp"] = settings.GetServer();
    result["port"] = settings.GetPort();
    result["pri_email"] = settings.GetEmailAddr();
    result["sec_email"] = settings.GetEmailAddr2();
    result["ssl"] = settings.GetSSL();
    result["auth"] = settings.NeedAuth();
    result["user"] = settings.GetUserName();
    result["pswd"] = kPasswordPlaceholder;
    result["confirm_pswd"] = kPasswordPlaceholder;
    result["test_mail"] = settings.GetSendTestMail();
    int method = settings.GetMethod();
    if (method >= NOTIFICATION_NONE && method <= NOTIFICATION_CUSTOM) result["mail_opt"] = method;

    ReportSuccess(result);
    return 0;
}

int EventSettingHandler::ApplySettings() {
    Json::Value result;
    // A request's read, change log and save are one step for every other
    // request: overlapping requests would log in one order and store in the
    // other, and the log's last entries would name settings that are not
    // stored.
    if (VLIBFileLock(LOCK_NOTIFICATION | LOCK_EXCLUSIVE_NB, kLockSeconds) != 0) {
        SetFormErrInfo("vg_common", "error_system", __LINE__);
        ReportError();
        return -1;
    }
    bool sendTestMail = false;
    {
        Notification settings;
        settings.Reload();

        switch (FormNumber(hylan_.In("mail_opt", nullptr))) {
        case NOTIFICATION_NONE:
            syslog(LOG_ERR, "%s", "SAM:none\n");
            SetMethodIfChanged(settings, NOTIFICATION_NONE);
            break;
        case NOTIFICATION_SYSTEM:
            syslog(LOG_ERR, "%s", "SAM:system\n");
            SetMethodIfChanged(settings, NOTIFICATION_SYSTEM);
            break;
        case NOTIFICATION_CUSTOM:
            syslog(LOG_ERR, "%s", "SAM:custom\n");
            sendTestMail = ApplyCustomSettings(settings) && settings.GetSendTestMail();
            break;
        default:
            SetFormErrInfo("vg_common", "error_system", 66);
            break;
        }
    }
    VLIBFileUnlock(LOCK_NOTIFICATION);

    // The test mail goes out with the settings just saved; other requests
    // need not wait for the mail server.
    if (sendTestMail) {
        VGMailSender *sender = new VGMailSender();
        sender->SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr);
        delete sender;
    }

    if (HasFormErr()) {
        ReportError();
        return -1;
    }
    ReportSuccess(result);
    return 0;
}

bool EventSettingHandler::ApplyCustomSettings(Notification &settings) {
    const std::string server = FormText(hylan_, "smtp");
    const std::string email = FormText(hylan_, "pri_email");
    const std::string email2 = FormText(hylan_, "sec_email");
    const char *portField = hylan_.In("port", nullptr);
    const std::string portText = portField ? portField : "0";
    const bool auth = FormOn(hylan_, "auth");
    const std::string user = auth ? FormText(hylan_, "user") : "";
    const std::string password = auth ? FormText(hylan_, "pswd") : "";

    // Every field is checked before anything changes.
    int port = 0;
    if (!IsPlainText(server)) {
        SetFormErrInfo(kSecNotification, "error_smtp_server", __LINE__);
    } else if (!ParsePort(portText, &port)) {
        SetFormErrInfo(kSecNotification, "error_smtp_port", __LINE__);
    } else if (!IsPlainAddress(email) || !IsPlainAddress(email2)) {
        SetFormErrInfo(kSecNotification, "error_email", __LINE__);
    } else if (!IsPlainText(user)) {
        SetFormErrInfo(kSecNotification, "error_user_name", __LINE__);
    } else if (auth && password == kPasswordPlaceholder &&
               (server != settings.GetServer() || port != settings.GetPort() || user != settings.GetUserName())) {
        // The stored password goes only to the server and account it was
        // given for: a new server, port or user name needs it typed again.
        SetFormErrInfo(kSecNotification, "error_password", __LINE__);
    }
    if (HasFormErr()) return false;

    if (settings.GetMethod() != NOTIFICATION_CUSTOM) {
        settings.SetMethod(NOTIFICATION_CUSTOM);
        LogChange(kItemMethod, kMethodTexts[NOTIFICATION_CUSTOM]);
    }
    if (server != settings.GetServer()) {
        settings.SetServer(server);
        LogChange(kItemServer, server);
    }
    if (port != settings.GetPort()) {
        settings.SetPort(port);
        LogChange(kItemPort, portText);
    }
    if (email != settings.GetEmailAddr()) {
        settings.SetEmailAddr(email);
        LogChange(kItemEmail, email);
    }
    if (email2 != settings.GetEmailAddr2()) {
        settings.SetEmailAddr2(email2);
        LogChange(kItemEmail2, email2);
    }
    if (auth != settings.NeedAuth()) settings.SetAuth(auth);
    if (auth) {
        if (user != settings.GetUserName()) {
            settings.SetUserName(user);
            LogChange(kItemUser, user);
        }
        if (password != kPasswordPlaceholder && password != settings.GetPassword()) {
            settings.SetPassword(password);
            LogChange(kItemPassword, kHiddenPassword);
        }
    }
    const bool ssl = FormOn(hylan_, "ssl");
    if (ssl != settings.GetSSL()) settings.SetSSL(ssl);
    const bool testMail = FormOn(hylan_, "test_mail");
    if (testMail != settings.GetSendTestMail()) settings.SetSendTestMail(testMail);
    settings.Save();
    return true;
}
