// eventsetting as the settings page uses it: loading the stored settings
// and applying each notification method, with the change log, the trace
// lines and the stored file as the application sees them.
#include "eventsetting_scenario.h"

#include "board_test.h"
#include "smtp_sink_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using cgi::Form;
using Entries = std::vector<std::vector<std::string>>;

// The first field of every change log entry these scenarios expect.
const std::string kType = "0x13300011";

// Builds the four fields LogEntries returns for one change, the last two of them empty.
std::vector<std::string> Entry(const std::string &item, const std::string &value) {
    return {kType, item, value, "", ""};
}

// Gives 0 when the file is missing. After an apply, a new inode shows the file was replaced by a
// new one, while the same inode and the same bytes show that nothing was saved.
ino_t SettingsInode() {
    struct stat st {};
    return stat("/usr/vexa/etc/surveillance/notification.json", &st) == 0 ? st.st_ino : 0;
}

// Each scenario starts from Reset, so no settings, log, system mail configuration or syslog lines
// carry over from an earlier one.
class Settings : public testing::Test {
protected:
    void SetUp() override { cgi::Reset(); }
};

// With no stored file and an empty system mail configuration, the defaults are port 25, method 0,
// every switch off and both password fields set to the placeholder rather than empty; the whole
// object is compared, so an extra or missing key also fails.
TEST_F(Settings, LoadingAFreshBoardGivesTheDefaults) {
    cgi::Reply r = cgi::Load();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["Content-Type"], "application/json; charset=utf-8");
    ASSERT_EQ(r.json["success"], true) << r.raw;
    const Json::Value &d = r.json["data"];
    Json::Value expected;
    expected["hasSysMail"] = false;
    expected["smtp"] = "";
    expected["port"] = 25;
    expected["pri_email"] = "";
    expected["sec_email"] = "";
    expected["ssl"] = false;
    expected["auth"] = false;
    expected["user"] = "";
    expected["pswd"] = cgi::kPlaceholder;
    expected["confirm_pswd"] = cgi::kPlaceholder;
    expected["test_mail"] = false;
    expected["mail_opt"] = 0;
    EXPECT_EQ(d, expected) << d.toStyledString();
    // Types as the page reads them.
    EXPECT_TRUE(d["port"].isInt());
    EXPECT_TRUE(d["mail_opt"].isInt());
    EXPECT_TRUE(d["ssl"].isBool());
    // Loading changes nothing.
    EXPECT_EQ(cgi::StoredBytes(), "");
    EXPECT_TRUE(cgi::LogEntries().empty());
}

// Stored fields come back under the page's names (smtp_server as smtp, email2 as sec_email), but
// the password becomes the placeholder; the raw output is searched, so it appears in no header
// either.
TEST_F(Settings, LoadingShowsTheStoredSettingsButNeverThePassword) {
    cgi::StoreCustom("Pa55-w0rd!");
    cgi::Reply r = cgi::Load();
    const Json::Value &d = r.json["data"];
    EXPECT_EQ(d["mail_opt"], 2);
    EXPECT_EQ(d["smtp"], "smtp.example.com");
    EXPECT_EQ(d["port"], 587);
    EXPECT_EQ(d["pri_email"], "ops@example.com");
    EXPECT_EQ(d["sec_email"], "night@example.com");
    EXPECT_EQ(d["ssl"], true);
    EXPECT_EQ(d["auth"], true);
    EXPECT_EQ(d["user"], "camera-ops");
    EXPECT_EQ(d["pswd"], cgi::kPlaceholder);
    EXPECT_EQ(d["confirm_pswd"], cgi::kPlaceholder);
    EXPECT_EQ(r.raw.find("Pa55-w0rd!"), std::string::npos);
}

// mailserver and mailfrom must both be present and non-empty in /etc/vexainfo.conf; an empty
// quoted value counts as missing, and an empty file gives false.
TEST_F(Settings, HasSysMailNeedsBothServerAndSender) {
    const std::pair<std::string, bool> cases[] = {
        {"mailserver=\"smtp.corp.example\"\nmailfrom=\"nas@corp.example\"\n", true},
        {"mailserver=\"smtp.corp.example\"\n", false},
        {"mailfrom=\"nas@corp.example\"\n", false},
        {"mailserver=\"\"\nmailfrom=\"nas@corp.example\"\n", false},
        {"", false},
    };
    for (auto &[conf, expected] : cases) {
        boardtest::WriteFile("/etc/vexainfo.conf", conf);
        EXPECT_EQ(cgi::Load().json["data"]["hasSysMail"], expected) << conf;
    }
}

// 12 is the length of the replaced text "method" : 2, the spacing StreamWriterBuilder gives in
// StoreCustom's output; method 5 makes the response leave out mail_opt, while the other fields
// still load.
TEST_F(Settings, AnUnknownStoredMethodLeavesMailOptOut) {
    cgi::StoreCustom();
    std::string text = cgi::StoredBytes();
    text.replace(text.find("\"method\" : 2"), 12, "\"method\" : 5");
    boardtest::WriteFile("/usr/vexa/etc/surveillance/notification.json", text);
    cgi::Reply r = cgi::Load();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.json["data"].isMember("mail_opt"));
    EXPECT_EQ(r.json["data"]["smtp"], "smtp.example.com");
}

// Switching to method 1 changes only method and logs one entry; repeating it neither logs nor
// rewrites the file (same inode, same bytes) but still writes a SAM trace line, so four requests
// give four traces and only two log entries.
TEST_F(Settings, NoneAndSystemSwitchTheMethodOnceAndAlwaysTrace) {
    cgi::StoreCustom();
    cgi::Reply r = cgi::Apply({{"mail_opt", "1"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json["success"], true);
    EXPECT_TRUE(r.json["data"].isNull());
    EXPECT_EQ(cgi::Stored()["method"], 1);
    // Nothing but the method changes.
    EXPECT_EQ(cgi::Stored()["smtp_server"], "smtp.example.com");
    EXPECT_EQ(cgi::Stored()["password"], "stored-pw");
    EXPECT_EQ(cgi::LogEntries(), (Entries{Entry("Notification method", "As notification setting in Management UI")}));

    // Already 1: no log, no save, but the trace line.
    ino_t before = SettingsInode();
    const std::string bytes = cgi::StoredBytes();
    EXPECT_EQ(cgi::Apply({{"mail_opt", "1"}}).status, 200);
    EXPECT_EQ(SettingsInode(), before);
    EXPECT_EQ(cgi::StoredBytes(), bytes);
    EXPECT_EQ(cgi::LogEntries().size(), 1u);

    EXPECT_EQ(cgi::Apply({{"mail_opt", "0"}}).status, 200);
    EXPECT_EQ(cgi::Stored()["method"], 0);
    EXPECT_EQ(cgi::LogEntries().back(), Entry("Notification method", "Not email notification"));
    EXPECT_EQ(cgi::Apply({{"mail_opt", "0"}}).status, 200);
    EXPECT_EQ(cgi::LogEntries().size(), 2u);
    EXPECT_EQ(cgi::Traces(), (std::vector<std::string>{"SAM:system", "SAM:system", "SAM:none", "SAM:none"}));
}

// Methods outside the known ones, including a number larger than any 64-bit integer, give 400 with
// the common system error and leave the file, log and syslog untouched; the exit status stays 0,
// so the error shows only in the response.
TEST_F(Settings, AnUnknownMethodIsAFormErrorAndChangesNothing) {
    cgi::StoreCustom();
    const std::string bytes = cgi::StoredBytes();
    for (const char *opt : {"7", "3", "-1", "99999999999999999999"}) {
        cgi::Reply r = cgi::Apply({{"mail_opt", opt}});
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.status, 400) << opt;
        EXPECT_EQ(r.json["success"], false);
        EXPECT_EQ(r.json["error"]["sec"], "vg_common");
        EXPECT_EQ(r.json["error"]["key"], "error_system");
        EXPECT_EQ(r.json["error"]["line"], 66);
    }
    EXPECT_EQ(cgi::StoredBytes(), bytes);
    EXPECT_TRUE(cgi::LogEntries().empty());
    EXPECT_TRUE(cgi::Traces().empty());
}

// Non-numeric text, an empty value and a missing mail_opt all switch to method 0; the settings are
// stored again before each case, so each case starts from method 2 and makes a real change.
TEST_F(Settings, TextThatIsNoNumberCountsAsNone) {
    cgi::StoreCustom();
    for (const char *opt : {"abc", ""}) {
        cgi::StoreCustom();
        EXPECT_EQ(cgi::Apply({{"mail_opt", opt}}).status, 200) << opt;
        EXPECT_EQ(cgi::Stored()["method"], 0) << opt;
    }
    // A missing "mail_opt" too.
    cgi::StoreCustom();
    EXPECT_EQ(cgi::Apply({{"smtp", "x"}}).status, 200);
    EXPECT_EQ(cgi::Stored()["method"], 0);
}

// The tests change fields by position: 1 server, 2 port, 3 pri_email, 6 user, 7 and 8 the two
// password fields, 9 ssl.
Form CustomForm(const std::string &password) {
    return {{"mail_opt", "2"},       {"smtp", "mail.example.org"}, {"port", "2525"},
            {"pri_email", "a@example.org"}, {"sec_email", "b@example.org"}, {"auth", "on"},
            {"user", "watcher"},     {"pswd", password},           {"confirm_pswd", password},
            {"ssl", "on"}};
}

// With no stored file every field is a change, logged in this fixed order with the password masked
// as six asterisks; ssl and auth are stored but not logged, and send_test_mail is stored false
// when no test_mail is sent.
TEST_F(Settings, CustomLogsEachChangeInOrder) {
    cgi::Reply r = cgi::Apply(CustomForm("n3w pass"));
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(cgi::LogEntries(), (Entries{
                                     Entry("Notification method", "Custom notification"),
                                     Entry("SMTP server", "mail.example.org"),
                                     Entry("SMTP port", "2525"),
                                     Entry("Primary e-mail address", "a@example.org"),
                                     Entry("Secondary e-mail address", "b@example.org"),
                                     Entry("SMTP user name", "watcher"),
                                     Entry("SMTP password", "******"),
                                 }));
    Json::Value s = cgi::Stored();
    EXPECT_EQ(s["method"], 2);
    EXPECT_EQ(s["smtp_server"], "mail.example.org");
    EXPECT_EQ(s["smtp_port"], 2525);
    EXPECT_EQ(s["email"], "a@example.org");
    EXPECT_EQ(s["email2"], "b@example.org");
    EXPECT_EQ(s["auth"], true);
    EXPECT_EQ(s["ssl"], true);
    EXPECT_EQ(s["send_test_mail"], false);
    EXPECT_EQ(s["user"], "watcher");
    EXPECT_EQ(s["password"], "n3w pass");
    EXPECT_EQ(cgi::Traces(), std::vector<std::string>{"SAM:custom"});
    // The password is in no log and no answer.
    EXPECT_EQ(r.raw.find("n3w pass"), std::string::npos);
    // Every field of every entry is searched, not just the value field, so the password must not
    // leak into any column.
    for (auto &e : cgi::LogEntries())
        for (auto &f : e) EXPECT_EQ(f.find("n3w"), std::string::npos);

    // The port is logged as it was submitted (a new port needs the
    // password again; the same text changes nothing).
    cgi::ClearLog();
    Form form = CustomForm("n3w pass");
    // The same password is sent again, because the placeholder together with a new port is
    // refused, as the stored-password scenario shows.
    form[2].second = "00025";
    EXPECT_EQ(cgi::Apply(form).status, 200);
    EXPECT_EQ(cgi::LogEntries(), (Entries{Entry("SMTP port", "00025")}));
    EXPECT_EQ(cgi::Stored()["smtp_port"], 25);
}

// The settings cgi::StoreCustom stores, as the page submits them.
Form StoredForm(const std::string &password) {
    return {{"mail_opt", "2"},       {"smtp", "smtp.example.com"},  {"port", "587"},
            {"pri_email", "ops@example.com"}, {"sec_email", "night@example.com"}, {"auth", "on"},
            {"user", "camera-ops"},  {"pswd", password},            {"confirm_pswd", password},
            {"ssl", "on"}};
}

// The placeholder keeps the stored password while other fields change, and resending the stored
// text is no change either; in both cases no password entry is logged. Dropping the first three
// bytes removes one U+FF03, and the remaining seven are stored as they are and logged as a change.
TEST_F(Settings, ThePlaceholderKeepsThePasswordAndAnyOtherTextReplacesIt) {
    cgi::StoreCustom("stored-pw");
    Form form = StoredForm(cgi::kPlaceholder);
    form[3].second = "new@example.com";
    EXPECT_EQ(cgi::Apply(form).status, 200);
    EXPECT_EQ(cgi::Stored()["password"], "stored-pw");
    EXPECT_EQ(cgi::Stored()["email"], "new@example.com");
    for (auto &e : cgi::LogEntries()) EXPECT_NE(e[1], "SMTP password");

    cgi::ClearLog();
    EXPECT_EQ(cgi::Apply(CustomForm("stored-pw")).status, 200); // the same text: no change
    for (auto &e : cgi::LogEntries()) EXPECT_NE(e[1], "SMTP password");

    // Seven placeholder characters are a password like any other.
    const std::string seven = cgi::kPlaceholder.substr(3);
    EXPECT_EQ(cgi::Apply(CustomForm(seven)).status, 200);
    EXPECT_EQ(cgi::Stored()["password"], seven);
    EXPECT_EQ(cgi::LogEntries().back(), Entry("SMTP password", "******"));
}

// Without auth=on, the stored user name and password stay whatever the form sends, and auth turns
// off without a log entry. This form has no auth field, so index 7 is ssl: "ON" for auth and
// "true" for ssl both count as off.
TEST_F(Settings, WithoutAuthTheLoginIsOffButKept) {
    cgi::StoreCustom("stored-pw");
    Form form = {{"mail_opt", "2"},
                 {"smtp", "smtp.example.com"},
                 {"port", "587"},
                 {"pri_email", "ops@example.com"},
                 {"sec_email", "night@example.com"},
                 {"user", "someone-else"},
                 {"pswd", "other"},
                 {"ssl", "on"}};
    EXPECT_EQ(cgi::Apply(form).status, 200);
    Json::Value s = cgi::Stored();
    EXPECT_EQ(s["auth"], false);
    EXPECT_EQ(s["user"], "camera-ops");
    EXPECT_EQ(s["password"], "stored-pw");
    EXPECT_TRUE(cgi::LogEntries().empty());

    // "on" and nothing else turns a switch on.
    form.push_back({"auth", "ON"});
    form[7].second = "true";
    EXPECT_EQ(cgi::Apply(form).status, 200);
    EXPECT_EQ(cgi::Stored()["auth"], false);
    EXPECT_EQ(cgi::Stored()["ssl"], false);
}

// The first apply turns the file into the form the program writes, so the second can compare
// bytes; that second apply still replaces the file (new inode) with identical bytes and logs
// nothing.
TEST_F(Settings, CustomSavesEvenWhenNothingChanged) {
    cgi::StoreCustom();
    EXPECT_EQ(cgi::Apply(StoredForm(cgi::kPlaceholder)).status, 200);
    cgi::ClearLog();
    ino_t before = SettingsInode();
    const std::string bytes = cgi::StoredBytes();
    EXPECT_EQ(cgi::Apply(StoredForm(cgi::kPlaceholder)).status, 200);
    EXPECT_NE(SettingsInode(), before); // written anew
    EXPECT_EQ(cgi::StoredBytes(), bytes);
    EXPECT_TRUE(cgi::LogEntries().empty());
}

// With method 2 and auth on, a missing smtp, email, user or pswd field is stored as an empty
// string rather than kept from the stored settings.
TEST_F(Settings, MissingTextFieldsCountAsEmpty) {
    cgi::StoreCustom();
    EXPECT_EQ(cgi::Apply({{"mail_opt", "2"}, {"port", "25"}, {"auth", "on"}}).status, 200);
    Json::Value s = cgi::Stored();
    EXPECT_EQ(s["smtp_server"], "");
    EXPECT_EQ(s["email"], "");
    EXPECT_EQ(s["email2"], "");
    EXPECT_EQ(s["user"], "");
    EXPECT_EQ(s["password"], "");
    EXPECT_EQ(s["smtp_port"], 25);
}

TEST_F(Settings, ATestMailGoesOutWithTheNewSettingsInTheSameRequest) {
    peers::SmtpSinkOptions login;
    login.user = "watcher";
    login.password = "n3w pass";
    peers::SmtpSink sink(login);
    ASSERT_TRUE(sink.Running());
    boardtest::WriteFile("/etc/vexainfo.conf", "mailserver=\"smtp.corp.example\"\nmailfrom=\"nas@corp.example\"\n");
    Form form = CustomForm("n3w pass");
    form[1].second = "127.0.0.1";
    form[2].second = std::to_string(sink.Port());
    form[9].second = "off";
    form.push_back({"test_mail", "on"});
    cgi::Reply r = cgi::Apply(form);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(cgi::Stored()["send_test_mail"], true);

    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0]["auth"].size(), 1u);
    EXPECT_EQ(sessions[0]["auth"][0]["user"], "watcher");
    EXPECT_EQ(sessions[0]["auth"][0]["password"], "n3w pass");
    EXPECT_EQ(sessions[0]["auth"][0]["accepted"], true);
    ASSERT_EQ(sessions[0]["mails"].size(), 1u);
    const Json::Value &mail = sessions[0]["mails"][0];
    EXPECT_EQ(mail["from"], "nas@corp.example");
    ASSERT_EQ(mail["rcpt"].size(), 2u);
    EXPECT_EQ(mail["rcpt"][0], "a@example.org");
    EXPECT_EQ(mail["rcpt"][1], "b@example.org");
    EXPECT_NE(mail["data"].asString().find("Subject: Test mail from "), std::string::npos);

    // A test mail that cannot be sent (nothing listens on port 1) does not
    // undo the saved settings.
    form[2].second = "1";
    cgi::Reply failed = cgi::Apply(form);
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(cgi::Stored()["smtp_port"], 1);
}

// The password is first stored for the own sink's server, port and user. Sending the placeholder
// with any one of these changed gives 400 naming the password, no session at either sink,
// unchanged bytes and no log. Only the matching three let the placeholder reuse it, and a password
// typed again goes to the other port and replaces the stored one.
TEST_F(Settings, TheStoredPasswordGoesOnlyToItsOwnServerPortAndUser) {
    peers::SmtpSinkOptions login;
    login.user = "watcher";
    login.password = "stored-pw";
    peers::SmtpSink own(login);
    peers::SmtpSink other; // takes any login and records it
    ASSERT_TRUE(own.Running() && other.Running());
    boardtest::WriteFile("/etc/vexainfo.conf", "mailserver=\"smtp.corp.example\"\nmailfrom=\"nas@corp.example\"\n");
    Form form = CustomForm("stored-pw");
    form[1].second = "127.0.0.1";
    form[2].second = std::to_string(own.Port());
    form[9].second = "off";
    ASSERT_EQ(cgi::Apply(form).status, 200);
    cgi::ClearLog();
    const std::string bytes = cgi::StoredBytes();

    // The placeholder with another server, port or user name: a form error
    // naming the password, nothing sent, nothing changed.
    form[7].second = form[8].second = cgi::kPlaceholder;
    form.push_back({"test_mail", "on"});
    const std::pair<size_t, std::string> changes[] = {
        {1, "localhost"},                        // the server
        {2, std::to_string(other.Port())},       // the port
        {6, "someone-else"},                     // the user name
    };
    for (auto &[field, value] : changes) {
        Form changed = form;
        changed[field].second = value;
        cgi::Reply r = cgi::Apply(changed);
        EXPECT_EQ(r.status, 400) << value;
        EXPECT_EQ(r.json["error"]["sec"], "vg_notification") << value;
        EXPECT_EQ(r.json["error"]["key"], "error_password") << value;
        EXPECT_EQ(cgi::StoredBytes(), bytes) << value;
    }
    EXPECT_TRUE(cgi::LogEntries().empty());
    EXPECT_TRUE(other.Sessions().empty());
    EXPECT_TRUE(own.Sessions().empty());

    // The same server, port and user: the placeholder keeps the password,
    // and the test mail logs in with it.
    EXPECT_EQ(cgi::Apply(form).status, 200);
    auto sessions = own.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0]["auth"].size(), 1u);
    EXPECT_EQ(sessions[0]["auth"][0]["password"], "stored-pw");
    EXPECT_EQ(sessions[0]["auth"][0]["accepted"], true);
    EXPECT_EQ(sessions[0]["mails"].size(), 1u);

    // Another port with the password typed again: it goes there.
    form[2].second = std::to_string(other.Port());
    form[7].second = form[8].second = "typed-again";
    EXPECT_EQ(cgi::Apply(form).status, 200);
    sessions = other.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0]["auth"].size(), 1u);
    EXPECT_EQ(sessions[0]["auth"][0]["password"], "typed-again");
    EXPECT_EQ(cgi::Stored()["password"], "typed-again");
}

} // namespace
