// eventsetting against requests it must refuse: each gets a clear JSON
// error with the matching HTTP status, and the stored settings, the change
// log and the system log stay as they were.
#include "eventsetting_scenario.h"

#include "board_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace {

using cgi::Form;

struct Refusal {
    const char *what;
    cgi::Reply reply;
};

class BadInput : public testing::Test {
protected:
    void SetUp() override {
        cgi::Reset();
        cgi::StoreCustom();
        bytes_ = cgi::StoredBytes();
    }
    // The reply is a refusal with STATUS and nothing changed.
    void ExpectRefused(const cgi::Reply &r, int status, const std::string &what) {
        EXPECT_EQ(r.exitStatus, 0) << what;
        EXPECT_EQ(r.status, status) << what << "\n" << r.raw;
        EXPECT_EQ(r.headers.count("Content-Type") ? r.headers.at("Content-Type") : "", "application/json; charset=utf-8")
            << what;
        EXPECT_EQ(r.json["success"], false) << what;
        EXPECT_TRUE(r.json["error"]["message"].isString()) << what;
        EXPECT_EQ(cgi::StoredBytes(), bytes_) << what;
        EXPECT_TRUE(cgi::LogEntries().empty()) << what;
    }
    std::string bytes_;
};

Form Custom(std::initializer_list<std::pair<std::string, std::string>> changes) {
    Form form = {{"mail_opt", "2"},          {"smtp", "mail.example.org"},     {"port", "25"},
                 {"pri_email", "a@example.org"}, {"sec_email", "b@example.org"}, {"auth", "on"},
                 {"user", "watcher"},         {"pswd", "pw"}};
    for (auto &[name, value] : changes)
        for (auto &field : form)
            if (field.first == name) field.second = value;
    return form;
}

TEST_F(BadInput, RequestsTheFrameworkRefuses) {
    const std::string big(16385, 'a');
    const std::string broken = "mail_opt=0&smtp=%zz";
    // Each request runs when its case is checked.
    using Request = std::function<cgi::Reply()>;
    const std::tuple<const char *, Request, int> cases[] = {
        {"not logged in", [&] { return cgi::Load({{"REMOTE_USER", ""}}); }, 401},
        {"an unauthenticated apply", [&] { return cgi::Apply({{"mail_opt", "0"}}, {{"REMOTE_USER", ""}}); }, 401},
        {"a GET that tries to apply", [&] { return cgi::Load({{"QUERY_STRING", "mail_opt=0"}}); }, 400},
        {"PUT", [&] { return cgi::Load({{"REQUEST_METHOD", "PUT"}}); }, 405},
        {"a POST from another site", [&] { return cgi::Apply({{"mail_opt", "0"}}, {{"HTTP_ORIGIN", "https://evil.example"}}); }, 403},
        {"a POST from another site's page",
         [&] { return cgi::Apply({{"mail_opt", "0"}}, {{"HTTP_ORIGIN", ""}, {"HTTP_REFERER", "http://evil.example/x"}}); }, 403},
        {"a body over the limit",
         [&] { return cgi::Run({{"REQUEST_METHOD", "POST"}, {"REMOTE_USER", "admin"}, {"HTTP_HOST", cgi::kHost},
                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "16385"}},
                   big); }, 413},
        {"broken percent escapes",
         [&] { return cgi::Run({{"REQUEST_METHOD", "POST"}, {"REMOTE_USER", "admin"}, {"HTTP_HOST", cgi::kHost},
                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                    {"CONTENT_LENGTH", std::to_string(broken.size())}},
                   broken); }, 400},
        {"a body shorter than announced",
         [&] { return cgi::Run({{"REQUEST_METHOD", "POST"}, {"REMOTE_USER", "admin"}, {"HTTP_HOST", cgi::kHost},
                    {"CONTENT_TYPE", "application/x-www-form-urlencoded"}, {"CONTENT_LENGTH", "400"}},
                   "mail_opt=0"); }, 400},
    };
    for (auto &[what, request, status] : cases) ExpectRefused(request(), status, what);
    EXPECT_TRUE(cgi::Traces().empty());
    // The refusals name no handler texts: they are the framework's.
    EXPECT_FALSE(cgi::Load({{"REMOTE_USER", ""}}).json["error"].isMember("key"));
}

TEST_F(BadInput, FieldsThatWouldInjectOrAreNoPortAreFormErrors) {
    const struct {
        Form form;
        const char *key;
    } cases[] = {
        {Custom({{"port", "abc"}}), "error_smtp_port"},
        {Custom({{"port", "25a"}}), "error_smtp_port"},
        {Custom({{"port", " 25"}}), "error_smtp_port"},
        {Custom({{"port", "0"}}), "error_smtp_port"},
        {Custom({{"port", "65536"}}), "error_smtp_port"},
        {Custom({{"port", "-25"}}), "error_smtp_port"},
        {Custom({{"port", ""}}), "error_smtp_port"},
        {Form{{"mail_opt", "2"}, {"smtp", "mx"}}, "error_smtp_port"}, // a missing port counts as 0
        {Custom({{"smtp", "mx.example.org\r\nRCPT TO:<x@evil.example>"}}), "error_smtp_server"},
        {Custom({{"smtp", "mx\texample"}}), "error_smtp_server"},
        {Custom({{"pri_email", "a@example.org\nBcc: x@evil.example"}}), "error_email"},
        {Custom({{"sec_email", "b@example.org\r"}}), "error_email"},
        {Custom({{"sec_email", std::string("b@example.org\x7f")}}), "error_email"},
        {Custom({{"user", "watcher\n"}}), "error_user_name"},
        {Custom({{"user", std::string("w\x1b[2J")}}), "error_user_name"},
        // Bytes that are not UTF-8 would make the next load answer
        // something that is not UTF-8 either.
        {Custom({{"smtp", "mx\xFF.example.org"}}), "error_smtp_server"},
        {Custom({{"smtp", "mx.example.org\xC3"}}), "error_smtp_server"},     // cut short
        {Custom({{"pri_email", "a\xC0\xAF@example.org"}}), "error_email"},  // overlong "/"
        {Custom({{"sec_email", "b\xE2\x82@example.org"}}), "error_email"},  // cut short
        {Custom({{"user", "w\xED\xA0\x80"}}), "error_user_name"},           // a surrogate
        {Custom({{"user", "w\xF4\x90\x80\x80"}}), "error_user_name"},      // beyond U+10FFFF
        {Custom({{"user", "w\x80"}}), "error_user_name"},                    // a lone continuation
        // An address is one plain address: nothing that ends it early or
        // adds SMTP parameters, recipients, comments or quotes.
        {Custom({{"pri_email", "a@example.org> NOTIFY=NEVER"}}), "error_email"},
        {Custom({{"pri_email", "<a@example.org>"}}), "error_email"},
        {Custom({{"pri_email", "a b@example.org"}}), "error_email"},
        {Custom({{"sec_email", "b@example.org ORCPT=rfc822;x@evil.example"}}), "error_email"},
        {Custom({{"sec_email", "b@example.org,x@evil.example"}}), "error_email"},
        {Custom({{"sec_email", "\"b c\"@example.org"}}), "error_email"},
        {Custom({{"sec_email", "b@example.org(comment)"}}), "error_email"},
        {Custom({{"sec_email", "b\\@example.org"}}), "error_email"},
        // The password is kept through the placeholder only for the stored
        // server, port and user name.
        {Custom({{"pswd", cgi::kPlaceholder}}), "error_password"},
        // A port of digits is still 1-65535 after its leading zeros.
        {Custom({{"port", "000000"}}), "error_smtp_port"},
        {Custom({{"port", "0065536"}}), "error_smtp_port"},
        {Custom({{"port", "99999999999999999999"}}), "error_smtp_port"},
    };
    for (auto &c : cases) {
        cgi::Reply r = cgi::Apply(c.form);
        std::string what = cgi::Encode(c.form);
        ExpectRefused(r, 400, what);
        EXPECT_EQ(r.json["error"]["sec"], "vg_notification") << what;
        EXPECT_EQ(r.json["error"]["key"], c.key) << what;
    }
    // The edges of the range are ports, and so are digits with leading
    // zeros, however many.
    for (const char *port : {"1", "65535", "00025", "000025", "0000000000000000000000000465"}) {
        EXPECT_EQ(cgi::Apply(Custom({{"port", port}})).status, 200) << port;
        EXPECT_EQ(cgi::Stored()["smtp_port"], std::atoi(port)) << port;
    }
    // Text in any script is text, and addresses may hold any letters,
    // the other characters of plain addresses and address literals.
    const Form international = Custom({{"smtp", "m\xC3\xA4il.example.org"},
                                       {"pri_email", "j\xC3\xB6rg+cam.1@xn--mil-ela.example"},
                                       {"sec_email", "!#$%&'*/=?^_`{|}~-@[192.0.2.1]"},
                                       {"user", "w\xE2\x82\xAC\xF0\x9F\x93\xB7"}});
    EXPECT_EQ(cgi::Apply(international).status, 200);
    EXPECT_EQ(cgi::Stored()["smtp_server"], "m\xC3\xA4il.example.org");
    EXPECT_EQ(cgi::Stored()["email2"], "!#$%&'*/=?^_`{|}~-@[192.0.2.1]");
    EXPECT_EQ(cgi::Stored()["user"], "w\xE2\x82\xAC\xF0\x9F\x93\xB7");
    // Without "auth" the user name is not read, so not refused either.
    Form noAuth = Custom({{"user", "bad\nname"}});
    noAuth.erase(noAuth.begin() + 5);
    EXPECT_EQ(cgi::Apply(noAuth).status, 200);
    // A password may hold anything (it never reaches a line of text).
    EXPECT_EQ(cgi::Apply(Custom({{"pswd", "line\r\nbreak"}})).status, 200);
    EXPECT_EQ(cgi::Stored()["password"], "line\r\nbreak");
}

} // namespace
