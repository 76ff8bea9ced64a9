// The form-handler framework: which requests reach a handler, and the one
// response envelope every answer takes.
#include "form_handler.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What ProbeHandler's operation does once it runs: report success, record and report a form error,
// report a plain error, return without reporting, or throw.
enum class Outcome { Success, FormError, Error, Nothing, Throw };

// ran stays empty unless LoadSettings or ApplySettings was called, which lets a test tell a
// refused request from one that reached the handler.
class ProbeHandler : public VigServerFormHandler {
public:
    ProbeHandler(const Io &io, Outcome outcome) : VigServerFormHandler(io), outcome_(outcome) {}
    int LoadSettings() override { return Run("load"); }
    int ApplySettings() override { return Run("apply"); }
    std::string ran;

private:
    int Run(const char *what) {
        ran = what;
        Json::Value value;
        // The "op" value comes back as the envelope's "data", showing which of the two operations
        // answered.
        value["op"] = what;
        switch (outcome_) {
        case Outcome::Success: ReportSuccess(value); break;
        case Outcome::FormError:
            SetFormErrInfo("vg_common", "error_system", 66);
            SetFormErrInfo("other", "later", 1); // the first one is kept
            ReportError();
            break;
        case Outcome::Error: ReportError(); break;
        // Returning without any report leaves the answer to the framework's fallback, which is a
        // 500 here since no form error was recorded.
        case Outcome::Nothing: break;
        case Outcome::Throw: throw std::runtime_error("broken");
        }
        return 0;
    }
    Outcome outcome_;
};

// status is what Process returned; head holds the header lines up to the last header's CRLF; body
// is the parsed JSON envelope; ran is the operation that ran, if any.
struct Response {
    int status = 0;
    std::string head;
    Json::Value body;
    std::string ran;
};

using Vars = std::map<std::string, std::string>;

Response Call(const Vars &vars, const std::string &body = "", Outcome outcome = Outcome::Success) {
    // Body and response go through temporary files, as a web server's pipes.
    char inPath[] = "/tmp/fh_in.XXXXXX", outPath[] = "/tmp/fh_out.XXXXXX";
    // Separate temporary files stand in for the request body and the response. The body is written
    // and the offset rewound to 0 so the handler reads it from the start.
    int in = mkstemp(inPath), out = mkstemp(outPath);
    EXPECT_EQ(write(in, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    lseek(in, 0, SEEK_SET);
    Response response;
    {
        ServerFormHandler::Io io{[&vars](const char *name) -> const char * {
                                     auto it = vars.find(name);
                                     return it == vars.end() ? nullptr : it->second.c_str();
                                 },
                                 in, out};
        // The handler lives only inside this block; Process has written the whole response to OUT
        // by the time it returns.
        ProbeHandler handler(io, outcome);
        response.status = handler.Process();
        response.ran = handler.ran;
    }
    std::string text;
    char buf[4096];
    // After the handler's writes the output descriptor's offset sits at the end, so it is rewound
    // before the response is read back.
    lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(in);
    close(out);
    unlink(inPath);
    unlink(outPath);
    size_t split = text.find("\r\n\r\n");
    EXPECT_NE(split, std::string::npos) << text;
    // Cutting at split + 2 keeps the CRLF of the last header line, which is why the expected head
    // strings end in "\r\n". The JSON starts after the four bytes of the blank line.
    response.head = text.substr(0, split + 2);
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text.substr(split + 4));
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &response.body, &errors)) << text;
    return response;
}

const std::string kForm = "application/x-www-form-urlencoded";

Vars Get(const std::string &query = "") {
    // An authenticated GET on host nas:5000. QUERY_STRING supplies its fields, and a GET that has
    // any of them is refused.
    return {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}, {"REMOTE_USER", "admin"}, {"HTTP_HOST", "nas:5000"}};
}

// CONTENT_LENGTH follows the body given here, so passing Call a different body makes the two
// disagree. The short-body case declares 7 bytes and sends 3. EXTRA adds variables or overrides
// these.
Vars Post(const std::string &body, Vars extra = {}) {
    Vars vars = {{"REQUEST_METHOD", "POST"},
                 {"CONTENT_TYPE", kForm},
                 {"CONTENT_LENGTH", std::to_string(body.size())},
                 {"REMOTE_USER", "admin"},
                 {"HTTP_HOST", "nas:5000"}};
    for (auto &[k, v] : extra) vars[k] = v;
    return vars;
}

// Both helpers take VARS by value, so each case derives its variant from Get() or Post() without
// changing any other case.
Vars Without(Vars vars, const std::string &name) {
    vars.erase(name);
    return vars;
}

Vars With(Vars vars, const std::string &name, const std::string &value) {
    vars[name] = value;
    return vars;
}

TEST(FormHandler, GetLoadsAndPostApplies) {
    Response load = Call(Get());
    EXPECT_EQ(load.status, 200);
    EXPECT_EQ(load.ran, "load");
    EXPECT_EQ(load.head, "Status: 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                         "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
    EXPECT_EQ(load.body["success"], true);
    EXPECT_EQ(load.body["data"]["op"], "load");

    Response apply = Call(Post("a=1", {{"HTTP_ORIGIN", "http://nas:5000"}}), "a=1");
    EXPECT_EQ(apply.status, 200);
    EXPECT_EQ(apply.ran, "apply");
    EXPECT_EQ(apply.body["data"]["op"], "apply");
}

struct RefusalCase {
    const char *what;
    Vars vars;
    std::string body;
    int status;
};

TEST(FormHandler, RefusedRequestsReachNoHandler) {
    // One byte over kHylanMaxBody, so the declared length alone draws the 413 before any body is
    // read.
    const std::string big(kHylanMaxBody + 1, 'x');
    // Every case must be refused before the handler runs. PUT carries REMOTE_USER, so its 405
    // comes from the method check. The last case lacks HTTP_HOST, so the page's own origin is
    // empty and even a matching Origin fails.
    const RefusalCase cases[] = {
        {"no authenticated user", Without(Get(), "REMOTE_USER"), "", 401},
        {"an empty user", With(Get(), "REMOTE_USER", ""), "", 401},
        {"an unauthenticated POST", Without(Post("a=1"), "REMOTE_USER"), "a=1", 401},
        {"PUT", Vars{{"REQUEST_METHOD", "PUT"}, {"REMOTE_USER", "admin"}}, "", 405},
        {"no method at all", Vars{{"REMOTE_USER", "admin"}}, "", 405},
        {"a GET that tries to apply", Get("mail_opt=0"), "", 400},
        {"a body over the limit", Post(big), big, 413},
        {"a broken escape", Post("a=%G1"), "a=%G1", 400},
        {"a short body", Post("a=12345"), "a=1", 400},
        {"a multipart body", Post("a=1", {{"CONTENT_TYPE", "multipart/form-data"}}), "a=1", 415},
        {"a POST from another site", Post("a=1", {{"HTTP_ORIGIN", "http://evil.example"}}), "a=1", 403},
        {"another port is another site", Post("a=1", {{"HTTP_ORIGIN", "http://nas:5001"}}), "a=1", 403},
        {"another scheme is another site", Post("a=1", {{"HTTP_ORIGIN", "https://nas:5000"}}), "a=1", 403},
        {"an opaque origin", Post("a=1", {{"HTTP_ORIGIN", "null"}}), "a=1", 403},
        {"a Referer from another site", Post("a=1", {{"HTTP_REFERER", "http://evil.example/nas:5000/"}}), "a=1", 403},
        {"an Origin wins over a Referer",
         Post("a=1", {{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_REFERER", "http://nas:5000/x"}}), "a=1", 403},
        {"an origin without a host to compare", Without(Post("a=1", {{"HTTP_ORIGIN", "http://nas:5000"}}), "HTTP_HOST"),
         "a=1", 403},
    };
    for (auto &c : cases) {
        Response r = Call(c.vars, c.body);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.ran, "") << c.what;
        EXPECT_EQ(r.body["success"], false) << c.what;
        EXPECT_EQ(r.body["error"]["code"], c.status) << c.what;
        EXPECT_TRUE(r.body["error"]["message"].isString()) << c.what;
        EXPECT_NE(r.head.find("Status: " + std::to_string(c.status) + " "), std::string::npos) << c.what;
        // The Allow header must appear exactly when the status is 405 and in no other refusal.
        EXPECT_EQ(r.head.find("Allow: GET, POST\r\n") != std::string::npos, c.status == 405) << c.what;
    }
}

TEST(FormHandler, PostsFromThePageItselfAreAccepted) {
    // These pass through normalization. Scheme and host are compared in lower case, and
    // credentials before '@' in a Referer are dropped. A default port (80 for http, 443 for https)
    // equals no port, while 5001 with https stays part of the origin.
    const Vars accepted[] = {
        Post("a=1", {{"HTTP_ORIGIN", "http://nas:5000"}}),
        Post("a=1", {{"HTTP_ORIGIN", "HTTP://NAS:5000"}}),
        Post("a=1", {{"HTTP_REFERER", "http://nas:5000/webman/notify.html?x=1"}}),
        Post("a=1", {{"HTTP_REFERER", "http://admin:pw@nas:5000/"}}),
        Post("a=1", {{"HTTP_HOST", "nas"}, {"HTTP_ORIGIN", "http://nas:80"}}),
        Post("a=1", {{"HTTP_HOST", "nas"}, {"HTTPS", "on"}, {"HTTP_ORIGIN", "https://nas"}}),
        Post("a=1", {{"HTTP_HOST", "nas:5001"}, {"REQUEST_SCHEME", "https"}, {"HTTP_ORIGIN", "https://nas:5001"}}),
        // A client that is no browser names no origin.
        Post("a=1"),
    };
    for (auto &vars : accepted) {
        // Each case sends "a=1", the 3-byte body its CONTENT_LENGTH was built from.
        Response r = Call(vars, "a=1");
        EXPECT_EQ(r.status, 200) << r.body.toStyledString();
        EXPECT_EQ(r.ran, "apply");
    }
}

TEST(FormHandler, FailuresOfTheHandlerBecomeErrors) {
    Response form = Call(Get(), "", Outcome::FormError);
    EXPECT_EQ(form.status, 400);
    EXPECT_EQ(form.body["success"], false);
    EXPECT_EQ(form.body["error"]["sec"], "vg_common");
    EXPECT_EQ(form.body["error"]["key"], "error_system");
    EXPECT_EQ(form.body["error"]["line"], 66);
    // A plain error, a missing report and an exception must all become the same 500 envelope.
    for (Outcome outcome : {Outcome::Error, Outcome::Nothing, Outcome::Throw}) {
        Response r = Call(Get(), "", outcome);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body["success"], false);
        EXPECT_EQ(r.body["error"]["code"], 500);
        // The absence of "key" shows that no form-error members were added to these 500 answers.
        EXPECT_FALSE(r.body["error"].isMember("key"));
    }
}

} // namespace
