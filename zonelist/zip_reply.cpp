// The names of one ZIP reply: byte 0 the last flag, bytes 2-3 the count,
// then length-prefixed names in the Macintosh character set. Each name is
// converted into the Unix character set, or printed raw when it cannot be.
#include "zonelist.h"

#include "charset/charset.h"

#include <cstdlib>
#include <cstring>

namespace {

// The lines of one reply, handed to the stream in blocks rather than a
// call or two per name; whatever is held goes out when it is destroyed.
class LineBlock {
public:
    explicit LineBlock(FILE *out) : out_(out) {}
    ~LineBlock() { Flush(); }
    LineBlock(const LineBlock &) = delete;
    LineBlock &operator=(const LineBlock &) = delete;

    void Add(const char *text, size_t length) {
        if (used_ + length + 1 > sizeof block_) Flush();
        if (length + 1 > sizeof block_) {
            std::fwrite(text, 1, length, out_);
            std::fputc('\n', out_);
            return;
        }
        std::memcpy(block_ + used_, text, length);
        block_[used_ + length] = '\n';
        used_ += length + 1;
    }

private:
    void Flush() {
        if (used_ > 0) std::fwrite(block_, 1, used_, out_);
        used_ = 0;
    }

    FILE *out_;
    size_t used_ = 0;
    char block_[4096];
};

} // namespace

int ZonelistCountReply(const char *reply, size_t length, bool *last) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(reply);
    *last = length >= 1 && bytes[0] != 0;
    if (length < 4) return 0;
    const unsigned count = (static_cast<unsigned>(bytes[2]) << 8) | bytes[3];
    // A count larger than the names the reply holds stops at the last name
    // that lies wholly inside it.
    size_t at = 4;
    int names = 0;
    for (unsigned i = 0; i < count && at < length && bytes[at] <= length - at - 1; ++i) {
        at += bytes[at] + 1u;
        ++names;
    }
    return names;
}

int ZonelistPrintNames(const char *reply, int names, FILE *out) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(reply);
    size_t at = 4;
    LineBlock lines(out);
    for (int i = 0; i < names; ++i) {
        const size_t nameLength = bytes[at];
        const char *name = reply + at + 1;
        char *text = nullptr;
        ssize_t textLength = convert_string_allocate(CH_MAC, CH_UNIX, name, nameLength, &text);
        if (textLength == -1) {
            text = static_cast<char *>(std::malloc(nameLength + 1));
            if (!text) return -1;
            std::memcpy(text, name, nameLength);
            text[nameLength] = '\0';
            textLength = static_cast<ssize_t>(nameLength);
        }
        // As "%.*s\n" prints it: up to the length, or to a zero byte before.
        lines.Add(text, strnlen(text, static_cast<size_t>(textLength)));
        std::free(text);
        at += nameLength + 1;
    }
    return names;
}

int ZonelistPrintReply(const char *reply, size_t length, FILE *out, bool *last) {
    return ZonelistPrintNames(reply, ZonelistCountReply(reply, length, last), out);
}
