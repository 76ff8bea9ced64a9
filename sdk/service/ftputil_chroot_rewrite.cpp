// Reading and safely rewriting the FTP chroot list.
#define VEXA_MODULE "ftputil_chroot_rewrite"
#include "service_internal.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vexa {

// Skips empty lines and lines starting with '#', and strips one trailing newline. Returns false
// both at end of file and on a read error; the caller tells them apart with ferror. The getline
// buffer is freed on every exit, including when assign throws.
bool NextChrootName(std::FILE *in, std::string *name) {
    char *line = nullptr;
    size_t capacity = 0;
    for (;;) {
        const ssize_t length = getline(&line, &capacity, in);
        if (length < 0) {
            std::free(line);
            return false;
        }
        // The length from getline is used, not strlen, so a byte after an embedded NUL stays in
        // the name.
        std::string_view text(line, static_cast<size_t>(length));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (text.empty() || text.front() == '#') continue;
        try {
            name->assign(text);
        } catch (...) {
            std::free(line);
            throw;
        }
        std::free(line);
        return true;
    }
}

// The comparison ignores UTF-8 letter case. A null list holds nothing.
bool ListHoldsNoCase(const SzList *list, const char *text) {
    for (int i = 0; list && i < list->nItem; ++i) {
        const char *item = SzVLIBSzListGet(list, i);
        if (item && VLIBUnicodeUTF8StrCaseCmp(item, text) == 0) return true;
    }
    return false;
}

// The list file holds one name per line, so a CR or LF inside a name would turn it into several
// names. names must not be null.
bool NamesFitLines(const SzList *names) {
    for (int i = 0; i < names->nItem; ++i) {
        const char *item = SzVLIBSzListGet(names, i);
        if (item && std::strpbrk(item, "\r\n")) return false;
    }
    return true;
}

// Writes the names that keep accepts from in, then the extra names, to a temporary file in the
// same directory, and renames it over the list. Readers therefore see either the old list or the
// whole new one. Returns 0 or an ERR_ code, and removes the temporary file on every failure.
int RewriteChrootList(std::FILE *in, mode_t mode, const std::function<bool(const std::string &)> &keep,
                      const SzList *extra) {
    std::string tempPath = SZF_FTP_CHROOT ".XXXXXX";
    const int fd = mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) return ERR_OPEN_FAILED;
    UniqueFile out(fdopen(fd, "w"));
    if (!out) {
        // The FILE never took the descriptor, so it is closed here.
        close(fd);
        unlink(tempPath.c_str());
        return ERR_OPEN_FAILED;
    }
    const auto fail = [&](int code) {
        out.reset();
        unlink(tempPath.c_str());
        return code;
    };
    const auto writeName = [&](const char *name, size_t length) {
        return std::fwrite(name, 1, length, out.get()) == length && std::fputc('\n', out.get()) != EOF;
    };

    if (in) {
        std::string name;
        while (NextChrootName(in, &name)) {
            if (keep(name) && !writeName(name.data(), name.size())) return fail(ERR_WRITE_FAILED);
        }
        // NextChrootName also returns false on a read error; without this check a half-read list
        // would replace the whole one.
        if (std::ferror(in)) return fail(ERR_READ_FAILED);
    }
    for (int i = 0; extra && i < extra->nItem; ++i) {
        const char *name = SzVLIBSzListGet(extra, i);
        // Null and empty extra names are skipped.
        if (name && *name && !writeName(name, std::strlen(name))) return fail(ERR_WRITE_FAILED);
    }
    // The data is synced before the rename so the new list is on disk before it replaces the old
    // one. mode & 07777 keeps only the permission bits of a st_mode.
    if (std::fflush(out.get()) != 0 || fsync(fd) != 0 || fchmod(fd, mode & 07777) != 0) {
        return fail(ERR_WRITE_FAILED);
    }
    // release() keeps fail from closing the stream a second time. fclose's result is checked
    // because it does the last flush.
    if (std::fclose(out.release()) != 0) {
        unlink(tempPath.c_str());
        return ERR_WRITE_FAILED;
    }
    if (std::rename(tempPath.c_str(), SZF_FTP_CHROOT) != 0) {
        unlink(tempPath.c_str());
        return ERR_RENAME_FAILED;
    }
    return 0;
}

} // namespace vexa
