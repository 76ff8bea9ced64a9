// EventSettingHandler: loading and applying the notification settings.
#include "eventsetting.h"

#include "notification.h"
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

// Line breaks and other control characters would add lines to the stored
// settings and headers to the mails.
bool HasControl(const std::string &text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A port: 1 to 65535, decimal digits only.
bool ParsePort(const std::string &text, int *port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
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
        ApplyCustomSettings(settings);
        break;
    default:
        SetFormErrInfo("vg_common", "error_system", 66);
        break;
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
    if (HasControl(server)) {
        SetFormErrInfo(kSecNotification, "error_smtp_server", __LINE__);
    } else if (!ParsePort(portText, &port)) {
        SetFormErrInfo(kSecNotification, "error_smtp_port", __LINE__);
    } else if (HasControl(email) || HasControl(email2)) {
        SetFormErrInfo(kSecNotification, "error_email", __LINE__);
    } else if (HasControl(user)) {
        SetFormErrInfo(kSecNotification, "error_user_name", __LINE__);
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

    if (settings.GetSendTestMail()) {
        VGMailSender *sender = new VGMailSender();
        sender->SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr);
        delete sender;
    }
    return true;
}
