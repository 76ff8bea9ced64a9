// Shared by the key-value file modules: line syntax, line reading, line
// formats and the safe rewrite of a file. Not installed.
//
// The parsing functions at the top are pure (no files, no error state) so
// that fuzz targets can drive them directly.
#ifndef VEXA_FILE_INTERNAL_H
#define VEXA_FILE_INTERNAL_H

#include "vexa_internal.h"

#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

// Records a failure of the calling module at the current line; yields -1.
#define KV_FAIL(code) (VEXA_ERR(code), -1)

namespace vexa {

// ---- Line syntax ----------------------------------------------------------
//
// A line is the bytes up to and including its line feed (the last line of a
// file may lack it). Lines may hold any byte, NUL included.

// White space for trimming: tab, line feed, carriage return and space.
inline constexpr std::string_view kLineSpace = "\t\n\r ";
// Whether c is one of kLineSpace.
inline bool IsLineSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A line whose first byte is "#" or ";".
inline bool IsCommentLine(std::string_view line) {
    return !line.empty() && (line.front() == '#' || line.front() == ';');
}

// The line without its terminating line feed.
inline std::string_view StripLineFeed(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// Trims white space at both ends, then one pair of enclosing double quotes
// when what remains is at least two bytes long.
std::string_view TrimKeyValueText(std::string_view text);

// One key line taken apart (file_line_key_match).
struct KeyLine {
    std::string_view key;     // trimmed key
    std::string_view value;   // trimmed value; empty when !hasValue
    bool hasValue = false;    // false when nothing follows the "=" or there is none
    std::string_view keyText; // the line's own text before the "=" that ends the
                              // key, untrimmed (the whole line without its line
                              // feed when there is no "=")
};

// Parses a line (with or without its line feed). Comment lines are not key
// lines: the result is false and *out is left alone.
bool ParseKeyLine(std::string_view line, KeyLine *out);

// LineKeyMatches without the quick test: takes the line apart and compares.
bool ParsedKeyMatches(std::string_view line, std::string_view key, KeyLine *out);

// Whether text begins with key. The keys of one file often share their
// beginning ("net_eth0_ip", "net_eth0_mask"): the last byte is compared first.
inline bool BeginsWithKey(std::string_view text, std::string_view key) {
    return key.empty() || (text.size() >= key.size() && text[key.size() - 1] == key.back() &&
                           std::memcmp(text.data(), key.data(), key.size()) == 0);
}

// Whether the line's key could be key: a cheap test that rules out most
// lines before they are taken apart. The trimmed key of a line starts at its
// first byte that is not white space (after a leading "="), or one byte later
// when that byte is an opening quote; a line whose bytes there do not begin
// with key cannot have it.
inline bool MayHoldKey(std::string_view line, std::string_view key) {
    size_t start = !line.empty() && line.front() == '=' ? 1 : 0;
    while (start < line.size() && IsLineSpace(line[start])) ++start;
    line.remove_prefix(start);
    return BeginsWithKey(line, key) || (line.starts_with('"') && BeginsWithKey(line.substr(1), key));
}

// True when the line is a key line whose key equals key exactly; *out (may be
// null) receives the parsed line. It runs for every line of a file: inline,
// so that most lines cost no more than MayHoldKey.
inline bool LineKeyMatches(std::string_view line, std::string_view key, KeyLine *out) {
    return MayHoldKey(line, key) && ParsedKeyMatches(line, key, out);
}

// Section headers (file_match_section).
inline bool LineStartsSection(std::string_view line) {
    return !line.empty() && line.front() == '[';
}
// Whether the line is a header naming the section: "[" + name + "]" followed
// by nothing but white space (a header is a line that begins with "[" and
// whose last byte other than white space is "]").
bool SectionHeaderNames(std::string_view line, std::string_view name);

// Search patterns of the line operations (file_line_match).
class LinePattern {
public:
    // Upper-cases the pattern once when flags hold OP_FIND_NOCASE. May throw
    // std::bad_alloc.
    LinePattern(std::string_view pattern, int flags);
    // True when the non-comment line (with or without its line feed) matches.
    bool Matches(std::string_view line) const;

private:
    std::string pattern_;
    int flags_;
    bool usable_ = true; // false when the pattern could not be upper-cased
};

// Upper-cases UTF-8 text with the library's Unicode upper-casing; NUL bytes
// are kept and the pieces between them converted separately. False when a
// piece cannot be converted. May throw std::bad_alloc.
bool UpperCaseText(std::string_view text, std::string *out);

// ---- Reading lines (file_safe_rewrite) ----------------------------------

// Reads whole lines of any length from a descriptor. The input is read in
// large blocks into one buffer and the lines are handed out as views into
// it, so a line costs a search for its line feed and nothing else.
class LineReader {
public:
    // expectedSize: the size of the input when known (from a stat); the
    // first read then asks for all of it and one byte more, up to a bound.
    explicit LineReader(int fd, uint64_t expectedSize = 0) : fd_(fd), expectedSize_(expectedSize) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line with its line feed, if it has one; the view stays valid
    // until the next call. False at the end of the input or on a failure
    // (see Error()). Inline for the common case of a line that is whole in
    // the buffer already.
    bool Next(std::string_view *line) {
        const void *feed =
            start_ < end_ ? std::memchr(buffer_.get() + start_, '\n', end_ - start_) : nullptr;
        if (!feed) return NextAfterRead(line);
        TakeLine(static_cast<const char *>(feed) + 1 - buffer_.get(), line);
        return true;
    }
    // 0 after a clean end, else ERR_READ_FAILED or ERR_OUT_OF_MEMORY.
    int Error() const { return error_; }
    // Whether every line of the input has been handed out.
    bool AtEnd() const { return eof_ && start_ == end_; }
    // Whether the last line read ended with a line feed (true before any).
    bool LastLineEnded() const { return lastLineEnded_; }
    // Starts again from the beginning of the input.
    bool Rewind();

private:
    // Hands out the bytes up to end (an offset) as the next line.
    void TakeLine(size_t end, std::string_view *line) {
        *line = std::string_view(buffer_.get() + start_, end - start_);
        lastLineEnded_ = buffer_.get()[end - 1] == '\n';
        start_ = end;
    }
    // Next() when the unread bytes hold no line feed: reads until they do.
    bool NextAfterRead(std::string_view *line);
    // Reads the next block behind the unread bytes; false on a failure.
    bool Fill();

    int fd_;
    uint64_t expectedSize_;
    UniqueMalloc<char> buffer_;
    size_t capacity_ = 0;
    size_t start_ = 0;   // first byte not handed out yet
    size_t end_ = 0;     // end of the bytes read
    uint64_t readTotal_ = 0; // bytes read since the start of the input
    bool eof_ = false;
    int error_ = 0;
    bool lastLineEnded_ = true;
};

// Index (from 0) of the first line the reader yields that matches, or of the
// last one when last is true; -1 when none matches or reading failed
// (reader.Error() tells which). Lives with the patterns (file_line_match).
long long FindMatchingLine(LineReader &reader, const LinePattern &pattern, bool last);

// ---- Line formats -----------------------------------------------------------

// A format for new key lines: "%s", later "=", later "%s", later a line feed;
// no conversion other than "%s" (exactly two) and "%%". Never handed to
// printf: key and value are substituted here.
class LineFormat {
public:
    // False when the format is not valid; null means "%s=%s\n".
    bool Parse(const char *format);
    // Appends format(key, value) to out. May throw std::bad_alloc.
    void Append(std::string *out, std::string_view key, std::string_view value) const;

private:
    std::string head_, middle_, tail_;
};

// Text that can stand inside one line (no line feed).
inline bool FitsOneLine(std::string_view text) {
    return text.find('\n') == std::string_view::npos;
}

// ---- Opening files --------------------------------------------------------------

// Opens a file (open(2) flags; O_CLOEXEC is added) for reading its lines. A
// directory is refused with EISDIR. An empty descriptor on failure, errno set.
// st (may be null) receives the stat of the file opened.
UniqueFd OpenFile(const char *path, int openFlags, struct stat *st = nullptr);

// OpenFile for a file that is then rewritten or written in place: a
// symbolic link is never followed (the link, not its target, stands at the
// name being replaced). A link fails with ELOOP and a system log line that
// names it; the callers report ERR_OPEN_FAILED.
UniqueFd OpenFileToRewrite(const char *path, int openFlags, struct stat *st = nullptr);

// ---- Writing files ------------------------------------------------------------

// A path fits the 4096-byte buffer of its temporary name (path + ".XXXXXX").
bool PathFitsTempName(const char *path);

// Creates a file that does not exist yet with the given content, flushed and
// synced. On any failure the new file is removed again. Returns 0, or
// ERR_OPEN_FAILED (exists or cannot be created) or ERR_WRITE_FAILED.
int CreateFileWithContent(const char *path, std::string_view content);

// Appends content at the end of the open file in place, writing a line feed
// first when the file's last byte is not one, and syncs it. On failure the
// file is cut back to its former size. Returns 0 or ERR_WRITE_FAILED (or
// ERR_STAT_FAILED / ERR_READ_FAILED when the end could not be examined).
int AppendLinesInPlace(int fd, std::string_view content);

// Rewrites a file through a temporary file next to it: the new content is
// written to path + ".XXXXXX", synced, given the owner, group and mode of the
// file, and renamed over it. Until Commit succeeds the file stays exactly as
// it was; a rewrite that is not committed removes its temporary file.
class SafeRewrite {
public:
    SafeRewrite() = default;
    SafeRewrite(const SafeRewrite &) = delete;
    SafeRewrite &operator=(const SafeRewrite &) = delete;
    ~SafeRewrite() { Discard(); }

    // Takes the open file (from OpenFile). Stats it (a directory is refused)
    // and creates the temporary file. Returns 0, or ERR_STAT_FAILED,
    // ERR_OPEN_FAILED, ERR_BAD_PARAMETERS (path too long), ERR_OUT_OF_MEMORY.
    // known (may be null): the stat OpenFile took of input, used instead.
    // The write buffer holds the whole input and some more, up to a bound.
    int Begin(const char *path, UniqueFd input, const struct stat *known = nullptr);

    int In() const { return in_.get(); }
    // The size of the input when Begin took it.
    uint64_t InputSize() const { return stat_.st_size > 0 ? static_cast<uint64_t>(stat_.st_size) : 0; }

    // Writes bytes to the temporary file (through a large buffer); false on
    // failure.
    bool Write(std::string_view bytes) {
        if (bytes.size() >= room_) return WriteThrough(bytes);
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
        room_ -= bytes.size();
        return true;
    }

    // Checks that the reader took the input to its end (else
    // readFailedCode, or ERR_OUT_OF_MEMORY when a line did not fit in
    // memory), writes out the buffer, syncs, copies owner, group and mode,
    // closes (ERR_WRITE_FAILED for any of these) and renames
    // (ERR_RENAME_FAILED). Returns 0 or the code; on failure the temporary
    // file is gone and the file untouched.
    int Commit(const LineReader &reader, int readFailedCode);

    // Closes and removes the temporary file; the file is left as it was.
    void Discard();

private:
    static constexpr size_t kWriteBlock = 64 * 1024;
    static constexpr size_t kLargestWriteBlock = 1024 * 1024;
    static constexpr size_t kWriteSlack = 4096; // room for a changed line

    // Writes out the buffer, then bytes (through the buffer when they fit).
    bool WriteThrough(std::string_view bytes);
    // Writes out the buffer. After a failure every later write fails.
    bool Flush();

    std::string path_;
    std::string tempPath_;
    UniqueFd in_;
    UniqueFd out_;
    UniqueMalloc<char> buffer_; // block_ bytes once begun
    size_t block_ = 0;
    size_t used_ = 0;           // bytes in the buffer
    size_t room_ = 0;           // bytes the buffer takes; 0 when not writing
    bool failed_ = false;       // a write failed
    struct stat stat_ {};
};

// ---- Maps as section lines (hash_file_hash2file) ------------------------

// Appends one format(key, value) line per entry of the map in bucket order.
// Returns 0, or -1 with ERR_BAD_PARAMETERS recorded when a key or value
// holds a line feed (nothing is appended then). May throw std::bad_alloc.
int HashToLines(const SzHash *psh, const LineFormat &format, std::string *out);

} // namespace vexa

#endif
