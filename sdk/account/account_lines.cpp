// Lines and fields of the account flat files.
#define VEXA_MODULE "account_lines"
#include "account_internal.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace vexa::account {

// Splits on every separator with no quoting, so n separators give n+1 views into line, which must
// outlive them: "a::b" gives "a", "", "b", and an empty line gives one empty field.
std::vector<std::string_view> SplitFields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// Accepts only an optional sign followed by at least one digit and nothing else: "+7" gives 7,
// while "", "-" and "7x" fail and leave *out untouched. The check after each digit refuses
// magnitudes above 0xFFFFFFFF, so value never overflows.
bool ParseInt(std::string_view text, long long *out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > 0xFFFFFFFFLL) return false;
    }
    *out = negative ? -value : value;
    return true;
}

// Reads leading blanks, a sign and digits, ignores whatever follows and never fails: " 42:x" gives
// 42, "abc" and "" give 0, and a larger magnitude than INT_MAX clamps to INT_MAX or INT_MIN.
long long LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return negative ? -value : value;
}

bool LineFile::Next(std::string_view *line) {
    // getline reuses buffer_, so the returned view stays valid only until the next call.
    const ssize_t length = getline(&buffer_, &capacity_, file_);
    if (length < 0) return false;
    std::string_view text(buffer_, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    *line = text;
    return true;
}

// With the target present, its owner, group and permission bits (setuid, setgid and sticky
// included) go onto the open file; with no target, the mode changes only for a private file.
void KeepOwnerAndMode(std::FILE *file, const char *target, bool privateFile) {
    struct stat st;
    if (stat(target, &st) == 0) {
        // Without the right to give it away the file stays ours, with the
        // target's mode.
        if (fchown(fileno(file), st.st_uid, st.st_gid) != 0) errno = 0;
        fchmod(fileno(file), st.st_mode & 07777);
    } else if (privateFile) {
        fchmod(fileno(file), 0600);
    }
}

} // namespace vexa::account
