// libhylan: the CGI request of one process, as the web server hands it
// over: the method and the other request variables from the environment,
// the form fields from the query string and, for a POST, from an
// application/x-www-form-urlencoded body on standard input.
//
// Rules of this area: the request is outside input. Nothing is trusted
// before it is checked: the body is read only up to kMaxBody bytes and only
// as far as CONTENT_LENGTH says, every percent escape must be complete, and
// field texts are plain C strings, so a NUL byte (escaped or raw) is refused
// rather than cutting a text short behind the handler's back.
#ifndef HYLAN_H
#define HYLAN_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The largest request body read; a larger one is refused unread.
inline constexpr size_t kHylanMaxBody = 16384;

// Why a request could not be read. Each maps to one HTTP status.
enum class HylanError {
    None,
    BadEncoding,      // a broken percent escape or a NUL: 400
    BadLength,        // CONTENT_LENGTH not a number, or fewer bytes than it says: 400
    TooLarge,         // a body over kHylanMaxBody: 413
    BadContentType,   // a body that is not application/x-www-form-urlencoded: 415
};

// One form field, decoded.
struct HylanField {
    std::string name;
    std::string value;
};

// Decodes an application/x-www-form-urlencoded text ("a=1&b=x%20y+z") into
// FIELDS, in order, repeated names kept. '+' stands for a blank; a pair
// without '=' is a field with an empty value; empty pairs are skipped.
// Returns HylanError::None or HylanError::BadEncoding (FIELDS then holds
// the fields before the bad one).
HylanError HylanDecodeForm(std::string_view text, std::vector<HylanField> *fields);

class Hylan {
public:
    // The request variables: the name of a variable -> its value or null.
    using Environment = std::function<const char *(const char *name)>;

    Hylan() = default;

    // Reads the request from ENV and, for a POST, its body from the
    // descriptor IN. Returns false when it cannot be read (Error() says
    // why); the method and variables are kept even then.
    bool Read(const Environment &env, int in);
    // The same from this process's environment and standard input.
    bool Read();

    HylanError Error() const { return error_; }
    // "GET", "POST", ... as the web server gave it ("" when missing).
    const std::string &Method() const { return method_; }
    // A request variable ("REMOTE_USER", "HTTP_ORIGIN", ...), or null.
    const char *Variable(const char *name) const;

    // The text of the first field NAME, or DEF when there is none.
    const char *In(const char *name, const char *def) const;
    // Every text of the fields named NAME, in order.
    std::vector<std::string> InAll(const char *name) const;
    // Every field of the request, in order.
    const std::vector<HylanField> &Fields() const { return fields_; }

private:
    HylanError error_ = HylanError::None;
    std::string method_;
    std::vector<std::pair<std::string, std::string>> variables_;
    std::vector<HylanField> fields_;
};

#endif
