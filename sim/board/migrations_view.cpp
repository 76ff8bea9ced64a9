#include "migrations_view.h"

#include "files.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace boardsim {

namespace {

// One migration step of an update and the files it concerns.
struct Step {
    const char *number;
    bool afterFlash;
    const char *selects; // the installed builds it runs for
    bool (*selected)(int build, const std::string &root);
    const char *name;
    std::vector<const char *> paths;
};

bool IsDir(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Old models keep their settings in the writeable area up to build 261.
bool WriteableArea(int b, const std::string &root) { return b <= 261 && IsDir(root + "/writeable"); }

const std::vector<Step> &Steps() {
    static const std::vector<Step> steps = {
        {"10.1", false, "b = 284", [](int b, const std::string &) { return b == 284; }, "FIS directory repair",
         {}},
        {"10.2", false, "b <= 659", [](int b, const std::string &) { return b <= 659; },
         "FTP passive ports: at most 128", {"/etc/vexainfo.conf"}},
        {"10.3", false, "b <= 483", [](int b, const std::string &) { return b <= 483; },
         "rsync daemon: no chroot, file modes", {"/etc/rsyncd.conf", "/etc/rsyncd.secrets"}},
        {"10.4", false, "b <= 552", [](int b, const std::string &) { return b <= 552; },
         "rsync secrets: Base64", {"/etc/rsyncd.secrets"}},
        {"10.5", false, "b <= 555", [](int b, const std::string &) { return b <= 555; },
         "smmsp group: admin", {"/etc/group"}},
        {"10.6", false, "b <= 681", [](int b, const std::string &) { return b <= 681; },
         "USB backup: local backup set", {"/etc/vexalocalbkp.conf", "/etc/crontab"}},
        {"10.7", false, "b <= 770", [](int b, const std::string &) { return b <= 770; },
         "network backup sets", {"/etc/vexanetbkp.conf", "/var/services/NetBackup"}},
        {"10.8", false, "b <= 807", [](int b, const std::string &) { return b <= 807; },
         "code pages: language codes", {"/etc/vexainfo.conf"}},
        {"12.1", true, "b <= 702", [](int b, const std::string &) { return b <= 702; },
         "photo index folders: writable", {"/var/services/photo"}},
        {"12.2", true, "b <= 620", [](int b, const std::string &) { return b <= 620; },
         "database service, upgrades, dumps", {"/volume1/@pgsql_upgrade"}},
        {"C1", true, "b <= 107", [](int b, const std::string &) { return b <= 107; }, "remove rc.atalk",
         {"/usr/vexa/etc/rc.atalk"}},
        {"C2", true, "b <= 210", [](int b, const std::string &) { return b <= 210; }, "remove papd.conf",
         {"/usr/vexa/etc/papd.conf"}},
        {"C3", true, "b <= 229", [](int b, const std::string &) { return b <= 229; },
         "system FTP accounts", {"/etc/passwd", "/etc/shadow", "/etc/group"}},
        {"C4", true, "b <= 250", [](int b, const std::string &) { return b <= 250; }, "remove /etc/profile",
         {"/etc/profile"}},
        {"C5", true, "b <= 251", [](int b, const std::string &) { return b <= 251; }, "remove S78JumboFrame.sh",
         {"/usr/vexa/etc/rc.d/S78JumboFrame.sh"}},
        {"C6", true, "always", [](int, const std::string &) { return true; }, "remove manutil.conf",
         {"/usr/vexa/etc/manutil.conf"}},
        {"C7", true, "b <= 261, old models", WriteableArea, "writeable area: settings saved",
         {"/etc/rc", "/etc/fstab", "/volume1/s@vedconfig"}},
        {"C8", true, "always", [](int, const std::string &) { return true; }, "remove php.ini",
         {"/usr/vexa/etc/php.ini"}},
        {"C9", true, "always", [](int, const std::string &) { return true; }, "crontab: no vacuum, no log clean-up",
         {"/etc/crontab"}},
        {"C10", true, "b <= 308", [](int b, const std::string &) { return b <= 308; }, "MTU 4074/9000 lowered",
         {"/etc/vexainfo.conf"}},
        {"C11", true, "b <= 547", [](int b, const std::string &) { return b <= 547; }, "MTUValue to eth0_mtu",
         {"/etc/vexainfo.conf"}},
        {"C12", true, "b <= 770", [](int b, const std::string &) { return b <= 770; },
         "home folders in the homes share", {"/etc/passwd"}},
        {"C13", true, "b <= 770", [](int b, const std::string &) { return b <= 770; }, "user privilege file",
         {"/etc/vexauser.conf"}},
        {"C14", true, "b <= 775", [](int b, const std::string &) { return b <= 775; }, "mail service accounts",
         {"/etc/group", "/etc/passwd", "/etc/shadow"}},
        {"C15", true, "b <= 826", [](int b, const std::string &) { return b <= 826; },
         "language keys by sales region", {"/etc/vexainfo.conf"}},
        {"C16", true, "b <= 842, lone bond0", [](int, const std::string &) { return false; }, "bond0 MTU",
         {"/etc/vexainfo.conf"}},
    };
    return steps;
}

// The installed build of the board, from its version file; -1 when absent.
int InstalledBuild(const std::string &root) {
    const auto text = ReadWholeFile(root + "/etc.defaults/VERSION");
    if (!text) return -1;
    const std::string key = "buildnumber=\"";
    const size_t at = text->find(key);
    if (at == std::string::npos) return -1;
    int build = 0;
    bool digits = false;
    for (size_t i = at + key.size(); i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
        build = build * 10 + ((*text)[i] - '0');
        digits = true;
        if (build > 99999999) return -1;
    }
    return digits ? build : -1;
}

// What the snapshot keeps of one path: its mode and bytes, for every file
// and folder below a folder.
using Snapshot = std::map<std::string, std::string>;

void Collect(const std::string &root, const std::string &path, Snapshot &out) {
    struct stat st;
    if (::lstat((root + path).c_str(), &st) != 0) return;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
        out[path] = std::string(mode) + "folder";
        DIR *dir = ::opendir((root + path).c_str());
        if (!dir) return;
        std::vector<std::string> names;
        while (struct dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string &name : names) Collect(root, path + "/" + name, out);
    } else if (S_ISREG(st.st_mode)) {
        out[path] = std::string(mode) + ReadWholeFile(root + path).value_or("");
    }
}

Snapshot Take(const std::string &root) {
    Snapshot snapshot;
    std::set<std::string> paths;
    for (const Step &step : Steps()) paths.insert(step.paths.begin(), step.paths.end());
    for (const std::string &path : paths) Collect(root, path, snapshot);
    return snapshot;
}

// The snapshot file: per entry its path, a NUL, the length of its record
// in decimal, a NUL and the record.
std::string Format(const Snapshot &snapshot) {
    std::string out;
    for (const auto &[path, record] : snapshot) out += path + '\0' + std::to_string(record.size()) + '\0' + record;
    return out;
}

std::optional<Snapshot> Parse(const std::string &text) {
    Snapshot snapshot;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos) return std::nullopt;
        const size_t lengthEnd = text.find('\0', end + 1);
        if (lengthEnd == std::string::npos || lengthEnd == end + 1 || lengthEnd - end > 12) return std::nullopt;
        size_t length = 0;
        for (size_t i = end + 1; i < lengthEnd; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            length = length * 10 + static_cast<size_t>(text[i] - '0');
        }
        if (length > text.size() - lengthEnd - 1) return std::nullopt;
        snapshot[text.substr(at, end - at)] = text.substr(lengthEnd + 1, length);
        at = lengthEnd + 1 + length;
    }
    return snapshot;
}

bool Below(const std::string &path, const std::string &top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

size_t LineCount(const std::string &text, const std::string &notIn) {
    std::multiset<std::string> other;
    for (size_t at = 0; at < notIn.size();) {
        size_t nl = notIn.find('\n', at);
        if (nl == std::string::npos) nl = notIn.size();
        other.insert(notIn.substr(at, nl - at));
        at = nl + 1;
    }
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        auto it = other.find(text.substr(at, nl - at));
        if (it == other.end()) ++count;
        else other.erase(it);
        at = nl + 1;
    }
    return count;
}

// What changed below the step's paths, one text per changed entry.
std::vector<std::string> Changes(const Step &step, const Snapshot &before, const Snapshot &after) {
    std::set<std::string> paths;
    for (const auto *s : {&before, &after})
        for (const auto &[path, record] : *s)
            for (const char *top : step.paths)
                if (Below(path, top)) paths.insert(path);
    std::vector<std::string> changes;
    for (const std::string &path : paths) {
        auto b = before.find(path), a = after.find(path);
        if (b == before.end()) changes.push_back(path + " made");
        else if (a == after.end()) changes.push_back(path + " removed");
        else if (b->second != a->second) {
            const std::string oldMode = b->second.substr(0, 4), newMode = a->second.substr(0, 4);
            const std::string oldBody = b->second.substr(5), newBody = a->second.substr(5);
            std::string text = path;
            if (oldMode != newMode) text += " mode " + oldMode + " -> " + newMode;
            if (oldBody != newBody)
                text += " +" + std::to_string(LineCount(newBody, oldBody)) + " -" +
                        std::to_string(LineCount(oldBody, newBody)) + " lines";
            changes.push_back(text);
        }
    }
    return changes;
}

} // namespace

int ShowMigrations(const std::string &root, const MigrationsViewOptions &options, std::FILE *out) {
    const int build = InstalledBuild(root);
    if (build < 0) {
        std::fprintf(stderr, "boardsim: no installed build in %s/etc.defaults/VERSION\n", root.c_str());
        return 1;
    }
    std::optional<Snapshot> before;
    if (options.diff) {
        const auto text = ReadWholeFile(*options.diff);
        if (text) before = Parse(*text);
        if (!before) {
            std::fprintf(stderr, "boardsim: %s is no migrations snapshot\n", options.diff->c_str());
            return 1;
        }
    }
    const Snapshot now = Take(root);
    std::fprintf(out, "installed build %d: the migrations before flashing (10.x) and after it (12.x, C1..C16 of the "
                      "configuration update)\n",
                 build);
    std::fprintf(out, "%-5s %-7s %-22s %-4s %s\n", "step", "when", "installed builds", "runs", "migration");
    for (const Step &step : Steps()) {
        const bool runs = step.selected(build, root);
        std::fprintf(out, "%-5s %-7s %-22s %-4s %s\n", step.number, step.afterFlash ? "after" : "before", step.selects,
                     runs ? "yes" : "no", step.name);
        if (!before || !runs) continue;
        const std::vector<std::string> changes = Changes(step, *before, now);
        if (changes.empty()) std::fprintf(out, "%41s  changed nothing\n", "");
        for (const std::string &change : changes) std::fprintf(out, "%41s  %s\n", "", change.c_str());
    }
    if (options.save && !WriteWholeFile(*options.save, Format(now))) {
        std::fprintf(stderr, "boardsim: cannot write %s\n", options.save->c_str());
        return 1;
    }
    return 0;
}

} // namespace boardsim
