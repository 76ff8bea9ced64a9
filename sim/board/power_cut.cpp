// The power cut's rebuild: every directory of the board's durable roots is
// walked; each regular file gets back the content it had at its last sync
// (none: it goes, or it is empty when its directory was synced with it);
// with "undone" each directory gets back the entries of its last sync.
#include "power_cut.h"

#include "files.h"

#include "../kernel/durable.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace boardsim {

namespace {

using fakekernel::DurableKey;

struct Entry {
    char type = 'o';    // f, d, l, or o: anything else, or another device (left alone)
    std::string value;  // the inode's key (f, d) or the link's target (l)
};
using Listing = std::map<std::string, Entry>;

std::optional<std::string> KeyOf(const std::string &path, struct statx *stx) {
    char key[96];
    if (!DurableKey(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, stx, key, sizeof key)) return std::nullopt;
    return std::string(key);
}

Listing CurrentListing(const std::string &dir, unsigned devMajor, unsigned devMinor) {
    Listing listing;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return listing;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct statx stx;
        auto key = KeyOf(dir + "/" + name, &stx);
        Entry entry;
        if (key && (stx.stx_dev_major != devMajor || stx.stx_dev_minor != devMinor)) entry.type = 'o';
        else if (key && S_ISREG(stx.stx_mode)) entry = {'f', *key};
        else if (key && S_ISDIR(stx.stx_mode)) entry = {'d', *key};
        else if (key && S_ISLNK(stx.stx_mode)) {
            char target[4096];
            ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target);
            if (n > 0) entry = {'l', std::string(target, static_cast<size_t>(n))};
        }
        listing[name] = entry;
    }
    ::closedir(d);
    return listing;
}

std::optional<Listing> DurableListing(const std::string &root, const std::string &key) {
    auto text = ReadWholeFile(root + fakekernel::kDurableDirsDir + "/" + key);
    if (!text) return std::nullopt;
    Listing listing;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        size_t a = line.find('\t'), b = a == std::string_view::npos ? a : line.find('\t', a + 1);
        if (b == std::string_view::npos || a != 1) continue;
        listing[std::string(line.substr(b + 1))] = Entry{line[0], std::string(line.substr(a + 1, b - a - 1))};
    }
    return listing;
}

bool RemoveEntry(const std::string &path, char type) {
    if (type == 'd') return RemoveTree(path);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Writes CONTENT into PATH: into the file there when it is the same inode
// (KEEPINODE: its mode and owner stay), else as a new file with the mode
// and owner of FROM.
bool PutFile(const std::string &path, const std::string &content, bool keepInode, const struct stat &from) {
    if (!keepInode && ::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == content.size() &&
              (keepInode || (::fchown(fd, from.st_uid, from.st_gid) == 0 && ::fchmod(fd, from.st_mode & 07777) == 0));
    return ::close(fd) == 0 && ok;
}

class Rebuild {
public:
    Rebuild(const std::string &root, PowerCut cut) : root_(root), cut_(cut) {}

    bool Directory(const std::string &path, const std::string &durableKey, int depth) {
        struct statx self;
        if (!KeyOf(path, &self)) return Fail("cannot look at " + path);
        Listing current = CurrentListing(path, self.stx_dev_major, self.stx_dev_minor);
        std::optional<Listing> durable = DurableListing(root_, durableKey);
        const Listing &wanted = cut_ == PowerCut::kUndone && durable ? *durable : current;

        for (const auto &[name, entry] : current) {
            if (entry.type == 'o') continue;
            auto it = wanted.find(name);
            const bool stays = it != wanted.end() && it->second.type == entry.type &&
                               (entry.type == 'd' || it->second.value == entry.value);
            if (!stays && !RemoveEntry(path + "/" + name, entry.type)) return Fail("cannot remove " + path + "/" + name);
        }
        for (const auto &[name, entry] : wanted) {
            const std::string child = path + "/" + name;
            auto now = current.find(name);
            const bool present = now != current.end() && now->second.type == entry.type &&
                                 (entry.type == 'd' || now->second.value == entry.value);
            if (entry.type == 'f') {
                const bool listed = durable && durable->count(name) && durable->at(name).type == 'f' &&
                                    durable->at(name).value == entry.value;
                if (!File(child, entry.value, present, listed)) return false;
            } else if (entry.type == 'd') {
                if (!present && ::mkdir(child.c_str(), 0755) != 0) return Fail("cannot make " + child);
                if (depth < 32 && !Directory(child, entry.value, depth + 1)) return false;
            } else if (entry.type == 'l' && !present) {
                if (::symlink(entry.value.c_str(), child.c_str()) != 0) return Fail("cannot link " + child);
            }
        }
        return true;
    }

    const std::string &Error() const { return error_; }

private:
    // The regular file at PATH whose inode is KEY: PRESENT when that inode
    // is there now; LISTED when its directory was synced with it.
    bool File(const std::string &path, const std::string &key, bool present, bool listed) {
        const std::string stored = root_ + fakekernel::kDurableFilesDir + "/" + key;
        struct stat from;
        if (::stat(stored.c_str(), &from) == 0) {
            auto content = ReadWholeFile(stored);
            if (!content) return Fail("cannot read " + stored);
            if (present) {
                auto now = ReadWholeFile(path);
                if (now && *now == *content) return true;
            }
            return PutFile(path, *content, present, from) || Fail("cannot write " + path);
        }
        if (!listed) return RemoveEntry(path, 'f') || Fail("cannot remove " + path);
        // Named by a synced directory, never synced itself: empty.
        struct stat st {};
        st.st_mode = 0600;
        return PutFile(path, "", present, st) || Fail("cannot write " + path);
    }

    bool Fail(const std::string &message) {
        if (error_.empty()) error_ = message;
        return false;
    }

    std::string root_;
    PowerCut cut_;
    std::string error_;
};

} // namespace

std::optional<PowerCut> ParsePowerCut(std::string_view text) {
    if (text == "kept") return PowerCut::kKept;
    if (text == "undone") return PowerCut::kUndone;
    return std::nullopt;
}

bool RebuildAfterPowerCut(const std::string &root, PowerCut cut, std::string *error) {
    if (cut == PowerCut::kNone) return true;
    if (!IsDirectory(root + fakekernel::kDurableFilesDir) || !IsDirectory(root + fakekernel::kDurableDirsDir)) {
        *error = "the board at " + (root.empty() ? std::string("/") : root) +
                 " tracked nothing durable (set power.track=yes and sync before the run)";
        return false;
    }
    Rebuild rebuild(root, cut);
    for (const char *dir : fakekernel::kDurableRoots) {
        const std::string path = root + dir;
        struct statx stx;
        auto key = KeyOf(path, &stx);
        if (!key || !S_ISDIR(stx.stx_mode)) continue;
        if (!rebuild.Directory(path, *key, 0)) {
            *error = rebuild.Error();
            return false;
        }
    }
    return true;
}

bool ForgetDurableStore(const std::string &root) {
    const std::string store = root + fakekernel::kDurableDir;
    return !Exists(store) || RemoveTree(store);
}

} // namespace boardsim
