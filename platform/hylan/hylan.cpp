// The CGI request reader of libhylan.
#include "hylan.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// The request variables a form handler may ask for; the rest of the
// environment is not kept.
constexpr const char *kVariables[] = {
    "REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", "REMOTE_USER", "AUTH_TYPE",
    "REMOTE_ADDR",    "HTTP_HOST",    "HTTP_ORIGIN",  "HTTP_REFERER",   "HTTPS",       "REQUEST_SCHEME",
    "SERVER_NAME",    "SERVER_PORT",  "SCRIPT_NAME",
};

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value into OUT; false on a broken escape or a NUL,
// escaped or raw.
bool Unescape(std::string_view text, std::string *out) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out->push_back(' ');
        } else if (c == '%') {
            // A '%' needs two characters after it. In "a%4" the '%' at index 1 leaves 3 - 1 = 2 <
            // 3, so the text is refused.
            if (text.size() - i < 3) return false;
            int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            char byte = static_cast<char>(high * 16 + low);
            // "%00" decodes to a NUL, which would cut short the C string that In returns, so it is
            // refused like a raw NUL.
            if (byte == '\0') return false;
            out->push_back(byte);
            // Skips the two digits just consumed; the loop's ++i then moves past the escape.
            i += 2;
        } else if (c == '\0') {
            return false;
        } else {
            out->push_back(c);
        }
    }
    return true;
}

// The media type of a Content-Type value, without parameters and blanks.
std::string_view MediaType(std::string_view type) {
    // "application/x-www-form-urlencoded; charset=UTF-8" becomes
    // "application/x-www-form-urlencoded", and blanks around the type are trimmed too.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return type;
}

// A CONTENT_LENGTH value: decimal digits only.
bool ParseLength(const char *text, size_t *length) {
    // An absent or empty CONTENT_LENGTH counts as 0, an empty body.
    if (!text || !*text) {
        *length = 0;
        return true;
    }
    size_t value = 0;
    for (const char *p = text; *p; ++p) {
        // Signs, blanks and any other non-digit make the length invalid, e.g. "+3" or " 3".
        if (*p < '0' || *p > '9') return false;
        // Refuses before value * 10 + 9 could exceed SIZE_MAX. Any value reaching this bound is
        // already far above kHylanMaxBody.
        if (value > (SIZE_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<size_t>(*p - '0');
    }
    *length = value;
    return true;
}

// Reads exactly LENGTH bytes from IN into BODY; false when fewer arrive.
bool ReadBody(int in, size_t length, std::string *body) {
    body->resize(length);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(in, body->data() + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        // End of input (0) before LENGTH bytes have arrived, or a read error, means the body is
        // shorter than declared.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

HylanError HylanDecodeForm(std::string_view text, std::vector<HylanField> *fields) {
    while (!text.empty()) {
        size_t end = text.find('&');
        std::string_view pair = text.substr(0, end);
        // After the last pair the rest becomes empty, which ends the loop. In "a=1&&b" the empty
        // middle pair is skipped.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        HylanField field;
        // Without '=' the whole pair is the name and the value stays empty: "b" gives name "b" and
        // value "". Fields decoded before a failing pair stay in FIELDS.
        if (!Unescape(pair.substr(0, eq), &field.name)) return HylanError::BadEncoding;
        if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), &field.value))
            return HylanError::BadEncoding;
        fields->push_back(std::move(field));
    }
    return HylanError::None;
}

bool Hylan::Read(const Environment &env, int in) {
    // Everything is reset first, so a second Read keeps nothing from the first.
    error_ = HylanError::None;
    variables_.clear();
    fields_.clear();
    for (const char *name : kVariables)
        if (const char *value = env(name)) variables_.emplace_back(name, value);
    const char *method = Variable("REQUEST_METHOD");
    method_ = method ? method : "";

    if (method_ == "POST") {
        // Fields of a POST come from its body only: a query string in the
        // address cannot add to what the form submits.
        size_t length = 0;
        if (!ParseLength(Variable("CONTENT_LENGTH"), &length)) {
            error_ = HylanError::BadLength;
            return false;
        }
        // The limit is checked against the declared length, so an oversized body is refused
        // without being read.
        if (length > kHylanMaxBody) {
            error_ = HylanError::TooLarge;
            return false;
        }
        // An empty POST is accepted before the content type is checked, and it has no fields.
        if (length == 0) return true;
        const char *type = Variable("CONTENT_TYPE");
        if (!type || strcasecmp(std::string(MediaType(type)).c_str(), "application/x-www-form-urlencoded") != 0) {
            error_ = HylanError::BadContentType;
            return false;
        }
        std::string body;
        if (!ReadBody(in, length, &body)) {
            error_ = HylanError::BadLength;
            return false;
        }
        error_ = HylanDecodeForm(body, &fields_);
    } else {
        const char *query = Variable("QUERY_STRING");
        // Every method other than POST takes its fields from QUERY_STRING; without one the field
        // list stays empty.
        if (query) error_ = HylanDecodeForm(query, &fields_);
    }
    return error_ == HylanError::None;
}

bool Hylan::Read() {
    return Read([](const char *name) -> const char * { return std::getenv(name); }, STDIN_FILENO);
}

const char *Hylan::Variable(const char *name) const {
    // A linear search that returns the first stored pair whose name equals NAME.
    for (auto &[key, value] : variables_)
        if (key == name) return value.c_str();
    return nullptr;
}

const char *Hylan::In(const char *name, const char *def) const {
    for (auto &field : fields_)
        if (field.name == name) return field.value.c_str();
    return def;
}

std::vector<std::string> Hylan::InAll(const char *name) const {
    std::vector<std::string> values;
    for (auto &field : fields_)
        if (field.name == name) values.push_back(field.value);
    return values;
}
