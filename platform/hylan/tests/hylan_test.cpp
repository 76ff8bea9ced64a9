// The CGI request reader: form decoding and the request as a web server
// hands it over (variables, body on a descriptor).
#include "hylan.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

// One input of HylanDecodeForm, the error it must return, and the name/value pairs it must leave
// in the output, in order. These include pairs decoded before a refusal.
struct DecodeCase {
    std::string text;
    HylanError error;
    std::vector<std::pair<std::string, std::string>> fields;
};

// Turns the decoded fields into plain pairs so EXPECT_EQ can compare them with a case's expected
// vector and print both on a mismatch.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<HylanField> &fields) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto &f : fields) pairs.emplace_back(f.name, f.value);
    return pairs;
}

// As the cases show, empty segments between '&' are skipped and a name without '=' gets an empty
// value. Repeated names keep their order, and only the first '=' splits, so "n%61me=v=w" gives
// name "name" and value "v=w". A refused text still yields the fields before the broken one:
// "a=1&b=%" leaves a=1.
TEST(HylanDecodeForm, DecodesOrRefusesEachForm) {
    const DecodeCase cases[] = {
        {"", HylanError::None, {}},
        {"a=1&b=x%20y+z", HylanError::None, {{"a", "1"}, {"b", "x y z"}}},
        {"smtp=mail.example.com&port=25", HylanError::None, {{"smtp", "mail.example.com"}, {"port", "25"}}},
        {"k=%41%6a%6A", HylanError::None, {{"k", "Ajj"}}},
        {"a=1&&b=&c", HylanError::None, {{"a", "1"}, {"b", ""}, {"c", ""}}},
        {"a=1&a=2", HylanError::None, {{"a", "1"}, {"a", "2"}}},
        {"n%61me=v=w", HylanError::None, {{"name", "v=w"}}},
        {"pswd=%EF%BC%83", HylanError::None, {{"pswd", "\xEF\xBC\x83"}}},
        {"smtp=a%0D%0Ab", HylanError::None, {{"smtp", "a\r\nb"}}},
        // Broken escapes: fewer than two digits, not hexadecimal, at the end.
        {"a=1&b=%", HylanError::BadEncoding, {{"a", "1"}}},
        {"a=%4", HylanError::BadEncoding, {}},
        {"a=%4g", HylanError::BadEncoding, {}},
        {"a%zz=1", HylanError::BadEncoding, {}},
        // Texts are C strings: a NUL, escaped or raw, would cut one short.
        {"pswd=ab%00cd", HylanError::BadEncoding, {}},
        {std::string("pswd=ab\0cd", 10), HylanError::BadEncoding, {}},
    };
    for (auto &c : cases) {
        // A fresh vector for each case, so no fields from one case are counted in the next.
        std::vector<HylanField> fields;
        EXPECT_EQ(HylanDecodeForm(c.text, &fields), c.error) << c.text;
        EXPECT_EQ(Pairs(fields), c.fields) << c.text;
    }
}

// A request: variables and a body written into a pipe by a thread (the
// web server's side).
class Request {
public:
    // The writer thread starts before Read is called, so a body larger than the pipe's buffer does
    // not stall the test. The writer blocks until the reader drains the pipe.
    Request(std::map<std::string, std::string> vars, std::string body = "") : vars_(std::move(vars)) {
        EXPECT_EQ(pipe(fds_), 0);
        // A refused body stays unread: the writer then sees EPIPE.
        signal(SIGPIPE, SIG_IGN);
        // The body is captured by value because the constructor's parameter is gone once the
        // constructor returns. fds_ is already filled by pipe() at this point.
        writer_ = std::thread([this, body] {
            size_t done = 0;
            // write may take only part of the body at a time, so the loop continues from the
            // offset it has reached.
            while (done < body.size()) {
                ssize_t n = write(fds_[1], body.data() + done, body.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Closing the write end gives the reader end of file after the body. A body shorter
            // than CONTENT_LENGTH is therefore seen as short rather than blocking the read.
            close(fds_[1]);
        });
    }
    // The read end is closed before the join. A writer still blocked on a refused, unread body,
    // such as the one over kHylanMaxBody, then fails with EPIPE and exits. Joining first could
    // wait forever.
    ~Request() {
        close(fds_[0]);
        writer_.join();
    }
    // The returned lookup captures this and hands out pointers into vars_, so it is only valid
    // while the Request lives. Unknown names give nullptr.
    Hylan::Environment Env() const {
        return [this](const char *name) -> const char * {
            auto it = vars_.find(name);
            return it == vars_.end() ? nullptr : it->second.c_str();
        };
    }
    int In() const { return fds_[0]; }

private:
    std::map<std::string, std::string> vars_;
    // fds_[0] is the read end handed to Hylan; fds_[1] is the writer thread's end.
    int fds_[2];
    std::thread writer_;
};

const std::string kForm = "application/x-www-form-urlencoded";

// For a repeated name, In returns the first value and InAll returns every value in order. The
// second argument of In is returned when the name is missing.
TEST(HylanRead, GetTakesTheQueryStringAndKeepsTheVariables) {
    Request request({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1&b=2&a=3"}, {"REMOTE_USER", "admin"},
                     {"HTTP_ORIGIN", "http://nas:5000"}, {"PATH", "/bin"}});
    Hylan hylan;
    ASSERT_TRUE(hylan.Read(request.Env(), request.In()));
    EXPECT_EQ(hylan.Method(), "GET");
    EXPECT_STREQ(hylan.In("a", nullptr), "1");
    EXPECT_EQ(hylan.InAll("a"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(hylan.In("missing", nullptr), nullptr);
    EXPECT_STREQ(hylan.In("missing", "dflt"), "dflt");
    EXPECT_STREQ(hylan.Variable("REMOTE_USER"), "admin");
    EXPECT_STREQ(hylan.Variable("HTTP_ORIGIN"), "http://nas:5000");
    // Only the request's own variables are kept.
    EXPECT_EQ(hylan.Variable("PATH"), nullptr);
}

// The query's mail_opt=0 and extra are ignored. A content type with a parameter is still accepted.
// %26 and %3D decode to '&' and '=' inside the value without splitting it.
TEST(HylanRead, PostTakesItsBodyOnly) {
    const std::string body = "mail_opt=2&smtp=smtp.example.com&pswd=p%26ss%3Dw";
    Request request({{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "mail_opt=0&extra=1"},
                     {"CONTENT_TYPE", kForm + "; charset=UTF-8"}, {"CONTENT_LENGTH", std::to_string(body.size())}},
                    body);
    Hylan hylan;
    ASSERT_TRUE(hylan.Read(request.Env(), request.In()));
    EXPECT_STREQ(hylan.In("mail_opt", nullptr), "2");
    EXPECT_STREQ(hylan.In("pswd", nullptr), "p&ss=w");
    EXPECT_EQ(hylan.In("extra", nullptr), nullptr);
    // Three fields: exactly the body's three pairs, none taken from the query.
    EXPECT_EQ(hylan.Fields().size(), 3u);
}

// With CONTENT_LENGTH 3, only "a=1" of "a=1&b=2" is read.
TEST(HylanRead, PostReadsNoMoreThanContentLength) {
    // A web server may leave more on the descriptor; only the body counts.
    Request request({{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "3"}}, "a=1&b=2");
    Hylan hylan;
    ASSERT_TRUE(hylan.Read(request.Env(), request.In()));
    EXPECT_STREQ(hylan.In("a", nullptr), "1");
    EXPECT_EQ(hylan.In("b", nullptr), nullptr);
}

struct BadRequestCase {
    const char *what;
    std::map<std::string, std::string> vars;
    std::string body;
    HylanError error;
};

// Every case must make Read return false and set Error to the listed value. The method must still
// be recorded afterwards.
TEST(HylanRead, RefusesWhatItCannotReadSafely) {
    // One byte over the limit, with a CONTENT_LENGTH that matches it exactly.
    const std::string big(kHylanMaxBody + 1, 'a');
    const BadRequestCase cases[] = {
        {"body over the limit",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", std::to_string(big.size())}},
         big,
         HylanError::TooLarge},
        {"a length no descriptor could hold",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "99999999999999999999999"}},
         "",
         HylanError::BadLength},
        {"a length that is no number",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "-5"}},
         "",
         HylanError::BadLength},
        {"fewer bytes than the length says",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "20"}},
         "a=1",
         HylanError::BadLength},
        {"a multipart body",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data; boundary=x"}, {"CONTENT_LENGTH", "3"}},
         "a=1",
         HylanError::BadContentType},
        {"a body without a type",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "3"}},
         "a=1",
         HylanError::BadContentType},
        {"a broken escape in the body",
         {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", kForm}, {"CONTENT_LENGTH", "6"}},
         "a=%zz1",
         HylanError::BadEncoding},
        {"a broken escape in the query", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=%"}}, "", HylanError::BadEncoding},
    };
    for (auto &c : cases) {
        // A Request per case; its destructor closes the pipe and joins the writer before the next
        // case starts.
        Request request(c.vars, c.body);
        Hylan hylan;
        EXPECT_FALSE(hylan.Read(request.Env(), request.In())) << c.what;
        EXPECT_EQ(hylan.Error(), c.error) << c.what;
        // at() would throw for a case without REQUEST_METHOD; every case here has one.
        EXPECT_EQ(hylan.Method(), c.vars.at("REQUEST_METHOD")) << c.what;
    }
}

// With neither a length nor a type, a POST is read as an empty body. Compare the case with length
// 3 and no type, which is refused.
TEST(HylanRead, AnEmptyPostNeedsNoType) {
    Request request(std::map<std::string, std::string>{{"REQUEST_METHOD", "POST"}});
    Hylan hylan;
    EXPECT_TRUE(hylan.Read(request.Env(), request.In()));
    EXPECT_TRUE(hylan.Fields().empty());
}

} // namespace
