// The surveillance library: notification storage, the change log, the
// system mail settings and the mails, sent to a real SMTP server (the
// sink) over plain SMTP, STARTTLS and TLS.
#include "notification.h"
#include "vexa_mail.h"
#include "vg_log.h"
#include "vg_mail_sender.h"

#include "board_test.h"
#include "smtp_sink_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using boardtest::ReadFile;
using boardtest::WriteFile;

// Lists the entry names of a directory, leaving out "." and "..". The result is empty when the
// directory cannot be opened. The order is readdir's, which is why tests only compare one-element
// lists.
std::vector<std::string> DirNames(const char *path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path)) {
        while (auto *e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// Every test starts without a settings file or log, with an empty system mail configuration and a
// cleared syslog capture. This keeps a test from seeing another test's files.
class Surveillance : public testing::Test {
protected:
    void SetUp() override {
        unlink(SZF_VG_NOTIFICATION);
        unlink(SZF_VG_LOG);
        // The configuration file is emptied rather than removed; tests that need system mail
        // settings overwrite it.
        WriteFile("/etc/vexainfo.conf", "");
        boardtest::SyslogClear();
    }
};

// These are the values the constructor gives: method none, port 25, everything else empty or
// false.
void ExpectDefaults(const Notification &n) {
    EXPECT_EQ(n.GetMethod(), NOTIFICATION_NONE);
    EXPECT_EQ(n.GetServer(), "");
    EXPECT_EQ(n.GetPort(), 25);
    EXPECT_FALSE(n.GetSSL());
    EXPECT_EQ(n.GetEmailAddr(), "");
    EXPECT_EQ(n.GetEmailAddr2(), "");
    EXPECT_FALSE(n.NeedAuth());
    EXPECT_FALSE(n.GetSendTestMail());
    EXPECT_EQ(n.GetUserName(), "");
    EXPECT_EQ(n.GetPassword(), "");
}

TEST_F(Surveillance, NotificationStartsFromTheDefaultsWithoutAFile) {
    Notification n;
    ExpectDefaults(n);
    // With no file, Reload returns -1 and leaves every field as it was.
    EXPECT_EQ(n.Reload(), -1);
    ExpectDefaults(n);
}

// Every field is round-tripped through Save and a fresh object's Reload, including texts with
// quotes, backslashes and non-UTF-8 bytes.
TEST_F(Surveillance, NotificationKeepsEveryTextByteForByteInAnOwnerOnlyFile) {
    Notification n;
    n.SetMethod(NOTIFICATION_CUSTOM);
    n.SetServer("smtp.example.com");
    n.SetPort(587);
    n.SetSSL(true);
    n.SetEmailAddr("ops@example.com");
    n.SetEmailAddr2("\"night shift\" <night@example.com>");
    n.SetAuth(true);
    n.SetSendTestMail(true);
    n.SetUserName("ops\\user");
    // A password may hold anything: quotes, line breaks, bytes that are no UTF-8.
    const std::string password = std::string("p\"w\n\\\t\xff\xfe", 8) + "\xEF\xBC\x83";
    n.SetPassword(password);
    ASSERT_EQ(n.Save(), 0);

    struct stat st {};
    ASSERT_EQ(stat(SZF_VG_NOTIFICATION, &st), 0);
    // Masking with 07777 also checks the set-id and sticky bits, so the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the settings file is left: the temporary file was renamed into place.
    EXPECT_EQ(DirNames(SZD_VG_ETC), std::vector<std::string>{"notification.json"});

    Notification back;
    ASSERT_EQ(back.Reload(), 0);
    EXPECT_EQ(back.GetMethod(), NOTIFICATION_CUSTOM);
    EXPECT_EQ(back.GetServer(), "smtp.example.com");
    EXPECT_EQ(back.GetPort(), 587);
    EXPECT_TRUE(back.GetSSL());
    EXPECT_EQ(back.GetEmailAddr(), "ops@example.com");
    EXPECT_EQ(back.GetEmailAddr2(), "\"night shift\" <night@example.com>");
    EXPECT_TRUE(back.NeedAuth());
    EXPECT_TRUE(back.GetSendTestMail());
    EXPECT_EQ(back.GetUserName(), "ops\\user");
    EXPECT_EQ(back.GetPassword(), password);
}

TEST_F(Surveillance, NotificationReadsWhatItCanOfADamagedFile) {
    // Keys of the wrong type keep their defaults; the others are taken.
    WriteFile(SZF_VG_NOTIFICATION, R"({"method": "2", "smtp_server": "mx", "smtp_port": 2525, "ssl": 1,
                                       "user": null, "password": "pw", "unknown": true})");
    Notification n;
    EXPECT_EQ(n.Reload(), 0);
    // "2" is a string, so the int key is skipped and the default stays. Likewise ssl given as 1 is
    // not a bool, and user given as null is not a string.
    EXPECT_EQ(n.GetMethod(), NOTIFICATION_NONE);
    EXPECT_EQ(n.GetServer(), "mx");
    EXPECT_EQ(n.GetPort(), 2525);
    EXPECT_FALSE(n.GetSSL());
    EXPECT_EQ(n.GetUserName(), "");
    EXPECT_EQ(n.GetPassword(), "pw");

    // An empty file, an unterminated object, an array and raw control bytes each make Reload
    // return -1 before any key is taken. The object therefore keeps its defaults.
    for (const char *broken : {"", "{\"smtp_server\": \"mx\"", "[1, 2]", "\x01\x02"}) {
        WriteFile(SZF_VG_NOTIFICATION, broken);
        Notification d;
        EXPECT_EQ(d.Reload(), -1) << broken;
        ExpectDefaults(d);
    }
}

TEST_F(Surveillance, AFailedSaveKeepsTheStoredSettings) {
    Notification n;
    n.SetServer("old.example.com");
    ASSERT_EQ(n.Save(), 0);
    // The second Save is expected to fail with this kernel state set for the settings path, after
    // the first save has stored the old server.
    boardtest::SetKernelState("fault.rename", std::string(SZF_VG_NOTIFICATION) + " 28");
    n.SetServer("new.example.com");
    EXPECT_EQ(n.Save(), -1);
    // Cleared before the Reload below, and before any later test saves.
    boardtest::ClearKernelState("fault.rename");
    Notification back;
    ASSERT_EQ(back.Reload(), 0);
    EXPECT_EQ(back.GetServer(), "old.example.com");
    // The failed save also removes its temporary file, leaving the directory as before.
    EXPECT_EQ(DirNames(SZD_VG_ETC), std::vector<std::string>{"notification.json"});
}

// Each entry is a timestamp, then tab-separated fields: the type as 0x and eight hex digits, then
// the four texts. Tabs, line breaks and backslashes inside the texts are written as \t, \n and \\,
// and a null text gives an empty field.
TEST_F(Surveillance, VGLogAppendsOneLinePerEntry) {
    ASSERT_EQ(VGLog(VGLOG_TYPE_NOTIFICATION_SETTING, "SMTP server", "mx.example.com", "", ""), 0);
    ASSERT_EQ(VGLog(0x1, "odd\titem", "two\nlines\\", nullptr, "x"), 0);
    std::string log = ReadFile(SZF_VG_LOG);
    size_t eol = log.find('\n');
    ASSERT_NE(eol, std::string::npos);
    // second is everything after the first line, including its own trailing newline.
    std::string first = log.substr(0, eol), second = log.substr(eol + 1);
    // "YYYY-MM-DD HH:MM:SS" then the fields.
    ASSERT_GT(first.size(), 19u);
    // Positions 4 and 13 check the timestamp's layout without depending on the current time.
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[13], ':');
    EXPECT_EQ(first.substr(19), "\t0x13300011\tSMTP server\tmx.example.com\t\t");
    EXPECT_EQ(second.substr(19), "\t0x00000001\todd\\titem\ttwo\\nlines\\\\\t\tx\n");
}

// Keys missing from the file, such as the user and the third recipient, come back as empty
// strings.
TEST_F(Surveillance, VEXAMailGetReadsTheSystemMailSettings) {
    WriteFile("/etc/vexainfo.conf", "mailserver=\"smtp.corp.example\"\nmailport=\"587\"\nmailfrom=\"nas@corp.example\"\n"
                                    "mailto1=\"admin@corp.example\"\n");
    VEXAMAILINFO info {};
    EXPECT_EQ(VEXAMailGet(&info), 0);
    EXPECT_STREQ(info.szServer, "smtp.corp.example");
    EXPECT_STREQ(info.szPort, "587");
    EXPECT_STREQ(info.szSender, "nas@corp.example");
    EXPECT_STREQ(info.szRcpt1, "admin@corp.example");
    EXPECT_STREQ(info.szUser, "");
    EXPECT_STREQ(info.szRcpt3, "");

    unlink("/etc/vexainfo.conf");
    VEXAMAILINFO none {};
    // Without the file, VEXAMailGet returns -1; the struct, zeroed here, still holds empty
    // strings.
    EXPECT_EQ(VEXAMailGet(&none), -1);
    EXPECT_STREQ(none.szServer, "");
    EXPECT_STREQ(none.szSender, "");
}

// ---- Mails through the sink ------------------------------------------------

void StoreCustom(int port, bool ssl, bool auth) {
    // Stores custom settings that point at the local sink. An ASSERT failing in this void helper
    // returns only from the helper, not from the calling test.
    Notification n;
    n.SetMethod(NOTIFICATION_CUSTOM);
    n.SetServer("127.0.0.1");
    n.SetPort(port);
    n.SetSSL(ssl);
    n.SetAuth(auth);
    n.SetUserName("camera-ops");
    n.SetPassword("s3cret pass");
    n.SetEmailAddr("ops@example.com");
    n.SetEmailAddr2("night@example.com");
    ASSERT_EQ(n.Save(), 0);
}

// port defaults to 0; tests that use the default read the sink's port back through Port().
peers::SmtpSinkOptions SinkOptions(bool tls, bool implicitTls, bool trusted, int port = 0) {
    peers::SmtpSinkOptions o;
    o.tls = tls;
    o.implicitTls = implicitTls;
    o.trustCertificate = trusted;
    o.port = port;
    return o;
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Sends over a plain connection. The envelope sender comes from the system's mailfrom, the
// recipients are the stored two addresses, and the login uses the stored user and password.
TEST_F(Surveillance, TestMailReachesTheServerWithSenderRecipientsAndLogin) {
    peers::SmtpSink sink;
    ASSERT_TRUE(sink.Running());
    WriteFile("/etc/vexainfo.conf", "mailfrom=\"nas@example.com\"\n");
    StoreCustom(sink.Port(), false, true);
    VGMailSender sender;
    EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), 0);

    // Each session the sink saw, as JSON: TLS mode, commands, login attempts and the mails with
    // their envelopes and data.
    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const Json::Value &s = sessions[0];
    EXPECT_EQ(s["tls"], "none");
    ASSERT_EQ(s["auth"].size(), 1u);
    EXPECT_EQ(s["auth"][0]["user"], "camera-ops");
    EXPECT_EQ(s["auth"][0]["password"], "s3cret pass");
    ASSERT_EQ(s["mails"].size(), 1u);
    const Json::Value &mail = s["mails"][0];
    EXPECT_EQ(mail["from"], "nas@example.com");
    ASSERT_EQ(mail["rcpt"].size(), 2u);
    EXPECT_EQ(mail["rcpt"][0], "ops@example.com");
    EXPECT_EQ(mail["rcpt"][1], "night@example.com");
    std::string data = mail["data"].asString();
    EXPECT_TRUE(Has(data, "From: <nas@example.com>\r\n")) << data;
    EXPECT_TRUE(Has(data, "To: ops@example.com, night@example.com\r\n")) << data;
    EXPECT_TRUE(Has(data, "Subject: Test mail from ")) << data;
}

// SetUp left the system configuration empty, so there is no mailfrom. With auth off, the envelope
// sender falls back to the first stored address and no login is tried.
TEST_F(Surveillance, WithoutLoginOrSystemSenderTheFirstRecipientSends) {
    peers::SmtpSink sink;
    ASSERT_TRUE(sink.Running());
    StoreCustom(sink.Port(), false, false);
    VGMailSender sender;
    EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), 0);
    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["auth"].size(), 0u);
    ASSERT_EQ(sessions[0]["mails"].size(), 1u);
    EXPECT_EQ(sessions[0]["mails"][0]["from"], "ops@example.com");
}

// Both blocks store ssl on. On the sink's own port the session is upgraded by STARTTLS right after
// EHLO; on port 465 TLS is used from the first byte.
TEST_F(Surveillance, SslUsesStartTlsOrTlsOnPort465WithAVerifiedCertificate) {
    {
        peers::SmtpSink sink(SinkOptions(true, false, true));
        ASSERT_TRUE(sink.Running());
        StoreCustom(sink.Port(), true, true);
        VGMailSender sender;
        EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), 0);
        auto sessions = sink.Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["tls"], "starttls");
        EXPECT_EQ(sessions[0]["commands"][0].asString().substr(0, 4), "EHLO");
        EXPECT_EQ(sessions[0]["commands"][1], "STARTTLS");
        EXPECT_EQ(sessions[0]["auth"][0]["password"], "s3cret pass");
        EXPECT_EQ(sessions[0]["mails"].size(), 1u);
    }
    {
        // A fixed port 465, so this block needs that port free on the test machine.
        peers::SmtpSink sink(SinkOptions(false, true, true, 465));
        ASSERT_TRUE(sink.Running());
        StoreCustom(465, true, true);
        VGMailSender sender;
        EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), 0);
        auto sessions = sink.Sessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0]["tls"], "implicit");
        EXPECT_EQ(sessions[0]["mails"].size(), 1u);
    }
}

// Both sends fail, and no session may have a login or a mail. The password and message are never
// sent unencrypted or to a server whose certificate fails.
TEST_F(Surveillance, SslNeverFallsBackToPlainTextOrAnUntrustedServer) {
    {
        // A server without STARTTLS gets neither the login nor the mail.
        peers::SmtpSink sink;
        ASSERT_TRUE(sink.Running());
        StoreCustom(sink.Port(), true, true);
        VGMailSender sender;
        EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), -1);
        for (auto &s : sink.Sessions()) {
            EXPECT_EQ(s["auth"].size(), 0u);
            EXPECT_EQ(s["mails"].size(), 0u);
        }
    }
    {
        peers::SmtpSink sink(SinkOptions(true, false, false));
        ASSERT_TRUE(sink.Running());
        // The CA bundle is removed, so the sink's certificate cannot be verified.
        unlink(peers::kCaBundle);
        StoreCustom(sink.Port(), true, true);
        VGMailSender sender;
        EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), -1);
        for (auto &s : sink.Sessions()) {
            EXPECT_EQ(s["auth"].size(), 0u);
            EXPECT_EQ(s["mails"].size(), 0u);
        }
    }
    // Exactly two error lines, one per failed send, and the first names the server address.
    auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(Has(errors[0], "VGMailSender: sending the mail through 127.0.0.1:")) << errors[0];
    // The password never reaches the log.
    for (auto &e : errors) EXPECT_FALSE(Has(e, "s3cret")) << e;
}

TEST_F(Surveillance, TheSystemMethodSendsThroughTheSystemMailSettings) {
    peers::SmtpSinkOptions login;
    login.user = "sys";
    login.password = "syspw";
    peers::SmtpSink sink(login);
    ASSERT_TRUE(sink.Running());
    // mailto2 is missing, so the mail goes to mailto1 and mailto3 only. The sink accepts only the
    // user and password given here.
    WriteFile("/etc/vexainfo.conf", "mailserver=\"127.0.0.1\"\nmailport=\"" + std::to_string(sink.Port()) +
                                        "\"\nmailauth=\"yes\"\nmailuser=\"sys\"\nmailpasswd=\"syspw\"\n"
                                        "mailfrom=\"nas@corp.example\"\nmailto1=\"a@corp.example\"\n"
                                        "mailto3=\"c@corp.example\"\n");
    Notification n;
    n.SetMethod(NOTIFICATION_SYSTEM);
    ASSERT_EQ(n.Save(), 0);
    VGMailSender sender;
    // An event mail carries its three texts in the subject.
    EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_EVENT, "Door", "Motion detected", "at the back door"), 0);
    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["auth"][0]["accepted"], true);
    const Json::Value &mail = sessions[0]["mails"][0];
    EXPECT_EQ(mail["from"], "nas@corp.example");
    ASSERT_EQ(mail["rcpt"].size(), 2u);
    EXPECT_EQ(mail["rcpt"][1], "c@corp.example");
    EXPECT_TRUE(Has(mail["data"].asString(), ": Door Motion detected\r\n"));

    // Notification off: nothing is sent.
    n.SetMethod(NOTIFICATION_NONE);
    ASSERT_EQ(n.Save(), 0);
    // With the method set to none, SendMail returns -1 and the sink records no new session.
    EXPECT_EQ(sender.SendMail(VGMAIL_TYPE_TEST, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sink.Sessions().size(), 1u);
}

} // namespace
