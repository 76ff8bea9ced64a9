// The settings page end to end: lighttpd serves eventsetting/www and runs
// the real eventsetting as its CGI behind HTTP authentication, in the
// board's network namespace; headless Chromium (driven through
// chromedriver) loads the page, changes the SMTP server, applies, reloads
// and sees the new value; a refused change shows its message. Screenshots
// of the page go to the test output directory.
#include "eventsetting_scenario.h"

#include "board_test.h"

#include <curl/curl.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWebPort = 8080;
constexpr int kDriverPort = 9515;
constexpr const char *kWork = "/tmp/www";
// "admin:secret", the page's login in this board.
constexpr const char *kBasicAuth = "Basic YWRtaW46c2VjcmV0";
const std::string kPage = "http://127.0.0.1:" + std::to_string(kWebPort) + "/";

std::string Work(const std::string &name) { return std::string(kWork) + "/" + name; }

pid_t Start(const std::vector<std::string> &args, const std::string &log) {
    pid_t pid = fork();
    if (pid == 0) {
        // If this open fails, dup2 gets -1 and the child keeps writing to the test's own output,
        // so an empty log file after a failed start can mean the log could not be created.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // A failed execvp ends the child with 127 without running the test process's exit handlers
        // or flushing its copied stdio buffers a second time; the caller then sees only a port
        // that never opens.
        _exit(127);
    }
    // The parent gets the child's pid, or -1 if fork failed, and Stop ignores values of zero or
    // below.
    return pid;
}

// Waiting after SIGTERM reaps the child and holds the test until the server has exited, so the
// next suite's start does not race a dying server for its port.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Tries up to 200 times, 50 ms apart (about 10 seconds), with a fresh socket each time, since a
// socket whose connect failed is not reused; returns true on the first accepted connection.
bool WaitForPort(int port) {
    for (int i = 0; i < 200; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// libcurl write callback: appends each chunk to the std::string given through CURLOPT_WRITEDATA
// and returns the full byte count, since any other count makes libcurl abort the transfer.
size_t Collect(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// A WebDriver session of chromedriver.
class Browser {
public:
    // Starts a W3C WebDriver session with Chromium options, its profile kept under kWork, then
    // uses DevTools commands to add the Authorization header to every request the page makes, so
    // lighttpd's basic authentication never prompts; returns false when chromedriver gives no
    // session id.
    bool Open() {
        Json::Value options;
        options["binary"] = "/usr/lib/chromium/chromium";
        for (const char *arg : {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--disable-dev-shm-usage", "--window-size=900,1100"})
            options["args"].append(arg);
        options["args"].append("--user-data-dir=" + Work("profile"));
        Json::Value caps;
        caps["capabilities"]["alwaysMatch"]["browserName"] = "chrome";
        caps["capabilities"]["alwaysMatch"]["goog:chromeOptions"] = options;
        Json::Value reply = Call("POST", "/session", caps);
        session_ = reply["sessionId"].asString();
        if (session_.empty()) {
            ADD_FAILURE() << "no browser session: " << reply.toStyledString();
            return false;
        }
        // The page's requests carry the login, as after a login prompt.
        Cdp("Network.enable", Json::Value(Json::objectValue));
        Json::Value headers;
        headers["headers"]["Authorization"] = kBasicAuth;
        Cdp("Network.setExtraHTTPHeaders", headers);
        return true;
    }
    // Clearing session_ makes a second Close send nothing.
    void Close() {
        if (!session_.empty()) Call("DELETE", "/session/" + session_, Json::Value());
        session_.clear();
    }
    void Go(const std::string &url) {
        Json::Value body;
        body["url"] = url;
        // Navigation returns after the document loads, but the page fetches its settings
        // afterwards, so callers follow Go with WaitForState.
        Call("POST", Path("/url"), body);
    }
    // The script runs in the page with no arguments, and what it returns comes back as JSON, so a
    // returned array arrives as a JSON array and a boolean as a JSON boolean.
    Json::Value Script(const std::string &script) {
        Json::Value body;
        body["script"] = script;
        body["args"] = Json::Value(Json::arrayValue);
        return Call("POST", Path("/execute/sync"), body);
    }
    // A found element is an object with a single member whose value is the element's id; its first
    // member is taken without naming the key, and "" comes back when nothing matched.
    std::string Element(const std::string &css) {
        Json::Value body;
        body["using"] = "css selector";
        body["value"] = css;
        Json::Value found = Call("POST", Path("/element"), body);
        return found.isObject() && !found.getMemberNames().empty() ? found[found.getMemberNames()[0]].asString() : "";
    }
    // Clearing first makes the field hold only TEXT afterwards, not TEXT appended to what the page
    // loaded.
    void Type(const std::string &css, const std::string &text) {
        std::string id = Element(css);
        Call("POST", Path("/element/" + id + "/clear"), Json::Value(Json::objectValue));
        Json::Value body;
        body["text"] = text;
        Call("POST", Path("/element/" + id + "/value"), body);
    }
    void Click(const std::string &css) {
        Call("POST", Path("/element/" + Element(css) + "/click"), Json::Value(Json::objectValue));
    }
    // Reads the live value property, so it reflects typed text and script assignments.
    std::string Value(const std::string &id) {
        return Script("return document.getElementById('" + id + "').value;").asString();
    }
    // Waits until the page's status line is in STATE; its text.
    std::string WaitForState(const std::string &state) {
        // Polls the status element's data-state and text every 50 ms, up to 200 times (about 10
        // seconds), and returns the text at the first poll whose state matches.
        Json::Value status;
        for (int i = 0; i < 200; ++i) {
            status = Script("const s = document.getElementById('status'); return [s.dataset.state, s.textContent];");
            if (status[0].asString() == state) return status[1].asString();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The last [state, text] pair seen goes into the failure message.
        ADD_FAILURE() << "the page never reached \"" << state << "\"; it shows " << status.toStyledString();
        return "";
    }
    // The screenshot arrives as base64 PNG; mkdir fails harmlessly when the directory already
    // exists, and the size check catches an empty or undecodable image.
    void Screenshot(const std::string &name) {
        std::string png = Base64Decode(Call("GET", Path("/screenshot"), Json::Value()).asString());
        mkdir(EVENTSETTING_TEST_OUTPUT, 0755);
        std::ofstream(std::string(EVENTSETTING_TEST_OUTPUT) + "/" + name, std::ios::binary) << png;
        EXPECT_GT(png.size(), 1000u);
    }

private:
    std::string Path(const std::string &rest) const { return "/session/" + session_ + rest; }
    // Sends a DevTools command through chromedriver's Chrome-specific endpoint for this session.
    void Cdp(const std::string &cmd, const Json::Value &params) {
        Json::Value body;
        body["cmd"] = cmd;
        body["params"] = params;
        Call("POST", Path("/goog/cdp/execute"), body);
    }
    // Characters outside the alphabet, such as '=' padding and line breaks, are skipped; each
    // character adds 6 bits and a byte is emitted once 8 are pending. For "TQ==": T is 19 and Q is
    // 16, bits become 19*64+16 = 1232 with 12 pending, 1232 >> 4 = 77 gives 'M', and the 4
    // leftover bits are dropped.
    static std::string Base64Decode(const std::string &text) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        unsigned bits = 0;
        int count = 0;
        for (char c : text) {
            size_t v = alphabet.find(c);
            if (v == std::string::npos) continue;
            bits = (bits << 6) | static_cast<unsigned>(v);
            if ((count += 6) >= 8) out.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
        }
        return out;
    }
    // One WebDriver request; the reply's "value".
    Json::Value Call(const std::string &method, const std::string &path, const Json::Value &body) {
        // Each call uses its own curl handle; a null body sends no text, and only POST attaches
        // one, so GET and DELETE go out bodiless with their verb set by CURLOPT_CUSTOMREQUEST.
        CURL *curl = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(kDriverPort) + path, reply;
        std::string text = body.isNull() ? "" : Json::writeString(Json::StreamWriterBuilder(), body);
        struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // libcurl does not copy CURLOPT_POSTFIELDS, so text must stay alive until
        // curl_easy_perform returns, as it does here.
        if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        // Sixty seconds bounds a hung driver; a transfer error is recorded below but parsing still
        // runs, and an empty reply yields a null value.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        EXPECT_EQ(code, CURLE_OK) << method << " " << path;
        Json::Value value;
        std::string errors;
        std::istringstream stream(reply);
        Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors);
        // WebDriver errors come back inside "value" with "error" and "message" members;
        // ADD_FAILURE fails the test but lets it go on.
        if (value["value"].isObject() && value["value"].isMember("error"))
            ADD_FAILURE() << method << " " << path << ": " << value["value"]["message"].asString();
        return value["value"];
    }
    std::string session_;
};

// lighttpd, chromedriver and the browser start once for all the page's
// tests; each test starts from the same stored settings.
class SettingsPage : public testing::Test {
protected:
    // Order matters: the files and FONTCONFIG_FILE exist before lighttpd and chromedriver start,
    // and each process's port is up before the next step. A failed ASSERT here only leaves this
    // function, so later processes are never started and every test then fails in SetUp.
    static void SetUpTestSuite() {
        mkdir(kWork, 0755);
        // The board's /etc is the appliance's: the name chromedriver
        // connects to and the fonts the page is drawn with are set here.
        boardtest::WriteFile("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n");
        boardtest::WriteFile(Work("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig><dir>/usr/share/fonts</dir>"
                                                 "<cachedir>/tmp/www/fontcache</cachedir></fontconfig>\n");
        // Set in the test process before chromedriver is started, so the driver and the browser it
        // launches inherit it.
        setenv("FONTCONFIG_FILE", Work("fonts.conf").c_str(), 1);
        // Plain-backend format, one user:password per line, read by lighttpd through
        // auth.backend.plain.userfile.
        boardtest::WriteFile(Work("users"), "admin:secret\n");
        boardtest::WriteFile(Work("lighttpd.conf"), LighttpdConf());
        lighttpd_ = Start({"lighttpd", "-D", "-f", Work("lighttpd.conf")}, Work("lighttpd.log"));
        ASSERT_TRUE(WaitForPort(kWebPort)) << boardtest::ReadFile(Work("lighttpd.log"));
        driver_ = Start({"chromedriver", "--port=" + std::to_string(kDriverPort)}, Work("chromedriver.log"));
        ASSERT_TRUE(WaitForPort(kDriverPort)) << boardtest::ReadFile(Work("chromedriver.log"));
        browser_ = new Browser;
        ASSERT_TRUE(browser_->Open()) << boardtest::ReadFile(Work("chromedriver.log"));
    }
    static void TearDownTestSuite() {
        if (browser_) browser_->Close();
        delete browser_;
        browser_ = nullptr;
        Stop(driver_);
        Stop(lighttpd_);
    }
    // Every test starts from the same stored custom settings with the stored password "stored-pw",
    // so no test depends on what an earlier one applied.
    void SetUp() override {
        ASSERT_NE(browser_, nullptr);
        cgi::Reset();
        cgi::StoreCustom("stored-pw");
    }
    // With ASAN_OPTIONS=a and UBSAN_OPTIONS=b set, the environment line reads ("ASAN_OPTIONS" =>
    // "a", "UBSAN_OPTIONS" => "b"); with none set the line is left out. The alias maps the CGI URL
    // to the binary, the empty cgi.assign runs it directly, and auth.require on "/" puts the page,
    // its scripts and the CGI behind login. The errorlog, upload and user-file paths repeat
    // "/tmp/www" literally, so they must track kWork.
    static std::string LighttpdConf() {
        // A CGI program gets the request's variables only; in a sanitizer
        // build it also needs the sanitizers' settings of the board.
        std::string sanitizers;
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *value = getenv(name))
                sanitizers += std::string(sanitizers.empty() ? "" : ", ") + "\"" + name + "\" => \"" + value + "\"";
        return std::string("server.modules = (\"mod_access\", \"mod_alias\", \"mod_auth\", \"mod_authn_file\", "
                           "\"mod_cgi\", \"mod_setenv\")\n") +
               (sanitizers.empty() ? "" : "setenv.add-environment = (" + sanitizers + ")\n") +
               "server.document-root = \"" EVENTSETTING_WWW_DIR "\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " + std::to_string(kWebPort) + "\n"
               "server.errorlog = \"/tmp/www/error.log\"\n"
               "server.upload-dirs = (\"/tmp/www\")\n"
               "mimetype.assign = (\".html\" => \"text/html; charset=utf-8\", "
               "\".js\" => \"text/javascript; charset=utf-8\", \".css\" => \"text/css; charset=utf-8\")\n"
               "index-file.names = (\"index.html\")\n"
               "alias.url = (\"/webapi/eventsetting.cgi\" => \"" EVENTSETTING_BINARY "\")\n"
               "$HTTP[\"url\"] =^ \"/webapi/\" { cgi.assign = (\"\" => \"\") }\n"
               "auth.backend = \"plain\"\n"
               "auth.backend.plain.userfile = \"/tmp/www/users\"\n"
               "auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"Vexa\", "
               "\"require\" => \"valid-user\"))\n";
    }
    // Stay -1 until started, so TearDownTestSuite's Stop calls are no-ops after an early setup
    // failure.
    static inline pid_t lighttpd_ = -1, driver_ = -1;
    static inline Browser *browser_ = nullptr;
};

TEST_F(SettingsPage, ChangeTheServerApplyReloadAndSeeIt) {
    browser_->Go(kPage);
    EXPECT_EQ(browser_->WaitForState("loaded"), "Settings loaded.");
    // The script's boolean result is compared as a JSON boolean.
    EXPECT_EQ(browser_->Script("return document.getElementById('opt_custom').checked;"), true);
    EXPECT_EQ(browser_->Value("smtp"), "smtp.example.com");
    EXPECT_EQ(browser_->Value("port"), "587");
    EXPECT_EQ(browser_->Value("user"), "camera-ops");
    // The page holds the placeholder, never the password.
    EXPECT_EQ(browser_->Value("pswd"), cgi::kPlaceholder);
    // Searches the whole serialized document, so the stored password appears nowhere in the page,
    // not just outside the password field.
    EXPECT_EQ(browser_->Script("return document.documentElement.outerHTML.includes('stored-pw');"), false);

    // A new server needs the password typed again: the placeholder is
    // refused with the page's message, and nothing is saved.
    const std::string before = cgi::StoredBytes();
    browser_->Type("#smtp", "mail.changed.example");
    browser_->Click("#apply");
    EXPECT_EQ(browser_->WaitForState("error"),
              "The settings were not saved: The SMTP server, port or user name changed: type the password again.");
    // The stored file's raw bytes are compared, so any rewrite, even of equal values, would show.
    EXPECT_EQ(cgi::StoredBytes(), before);
    browser_->Type("#pswd", "changed-pw");
    browser_->Type("#confirm_pswd", "changed-pw");
    browser_->Click("#apply");
    EXPECT_EQ(browser_->WaitForState("saved"), "Settings saved.");

    // Reloading proves the value came back from storage and not from the field's earlier contents.
    browser_->Go(kPage);
    browser_->WaitForState("loaded");
    EXPECT_EQ(browser_->Value("smtp"), "mail.changed.example");
    browser_->Screenshot("eventsetting_page.png");

    Json::Value stored = cgi::Stored();
    EXPECT_EQ(stored["smtp_server"], "mail.changed.example");
    EXPECT_EQ(stored["password"], "changed-pw");
    ASSERT_FALSE(cgi::LogEntries().empty());
    // The first log entry records the server change with its event code, field name and new value,
    // and empty remaining fields.
    EXPECT_EQ(cgi::LogEntries()[0], (std::vector<std::string>{"0x13300011", "SMTP server", "mail.changed.example", "", ""}));

    // Another change on the same server: the placeholder went back and kept
    // the password.
    browser_->Type("#pri_email", "day@example.com");
    browser_->Click("#apply");
    EXPECT_EQ(browser_->WaitForState("saved"), "Settings saved.");
    // After a successful save the page puts the placeholder back in the password field, and the
    // next apply keeps the stored password through it.
    EXPECT_EQ(browser_->Value("pswd"), cgi::kPlaceholder);
    EXPECT_EQ(cgi::Stored()["email"], "day@example.com");
    EXPECT_EQ(cgi::Stored()["password"], "changed-pw");
}

TEST_F(SettingsPage, ATestMailIsReportedAsRequestedNotAsSent) {
    browser_->Go(kPage);
    browser_->WaitForState("loaded");
    // Nothing listens on port 1: the mail cannot go out, and the handler
    // does not learn whether it did.
    browser_->Type("#smtp", "127.0.0.1");
    browser_->Type("#port", "1");
    browser_->Type("#pswd", "pw");
    browser_->Type("#confirm_pswd", "pw");
    // The test-mail control is clicked before apply, and the page's saved message wording shows
    // the mail was only requested.
    browser_->Click("#test_mail");
    browser_->Click("#apply");
    EXPECT_EQ(browser_->WaitForState("saved"), "Settings saved; a test mail was requested.");
    EXPECT_EQ(cgi::Stored()["send_test_mail"], true);
}

TEST_F(SettingsPage, ARefusedChangeIsShownAndNothingIsSaved) {
    browser_->Go(kPage);
    browser_->WaitForState("loaded");
    const std::string before = cgi::StoredBytes();
    // A value no keyboard types: a control character in the server name
    // (a text field drops line breaks itself).
    browser_->Script("document.getElementById('smtp').value = 'mx.example\\u0007';");
    browser_->Click("#apply");
    std::string message = browser_->WaitForState("error");
    // Only the start of the message is required; the message may go on past the quoted part.
    EXPECT_NE(message.find("The settings were not saved: The SMTP server name must not contain line breaks"),
              std::string::npos)
        << message;
    browser_->Screenshot("eventsetting_page_refused.png");
    EXPECT_EQ(cgi::StoredBytes(), before);

    // Passwords that differ never leave the page.
    browser_->Go(kPage);
    browser_->WaitForState("loaded");
    browser_->Type("#pswd", "one");
    browser_->Type("#confirm_pswd", "two");
    browser_->Click("#apply");
    // This message has no "not saved" prefix, unlike refusals the server returns.
    EXPECT_EQ(browser_->WaitForState("error"), "The passwords do not match.");
    EXPECT_EQ(cgi::StoredBytes(), before);
}

} // namespace
