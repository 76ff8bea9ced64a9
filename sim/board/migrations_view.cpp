#include "migrations_view.h"

#include "files.h"
#include "migration_thresholds.h"
#include "profile.h"

#include <algorithm>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace boardsim {

namespace {

// What a step concerns in one file or folder: all of it (its lines, its
// mode, its being there), its mode alone, or only the lines that start with
// one of the prefixes ("*TEXT": that contain TEXT). A change of a file that
// several steps touch is shown under the step whose lines they are: the
// lines of a prefix under the last step that ran with it (a later step
// rewrites what an earlier one wrote), the other lines under the step that
// concerns the whole file.
struct Concern {
    const char *path;
    std::vector<const char *> lines = {};
    bool modeOnly = false;
};

// One migration step of an update. A step of the updater's migration flags
// takes the builds it runs for from the updater's own table
// (migration_thresholds.h); the others say theirs here.
struct Step {
    const char *number;
    bool afterFlash;
    bool MigrationFlags::*flag;
    const char *selects;                                  // without a flag
    bool (*selected)(int build, const std::string &root); // without a flag
    const char *name;
    std::vector<Concern> concerns;
};

bool IsDir(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Old models keep their settings in the writeable area up to build 261.
bool WriteableArea(int b, const std::string &root) { return b <= 261 && IsDir(root + "/writeable"); }
bool Always(int, const std::string &) { return true; }
bool FisRepairBuild(int b, const std::string &) { return b == 284; }

const std::vector<Step> &Steps() {
    using F = MigrationFlags;
    static const std::vector<Step> steps = {
        {"10.1", false, nullptr, "b = 284", FisRepairBuild, "FIS directory repair", {}},
        {"10.2", false, &F::ftpPassivePorts, nullptr, nullptr, "FTP passive ports: at most 128",
         {{"/etc/vexainfo.conf", {"ftplowport=", "ftphighport="}}}},
        {"10.3", false, &F::rsyncdConf, nullptr, nullptr, "rsync daemon: no chroot, file modes",
         {{"/etc/rsyncd.conf"}, {"/etc/rsyncd.secrets", {}, true}}},
        {"10.4", false, &F::rsyncdSecrets, nullptr, nullptr, "rsync secrets: Base64", {{"/etc/rsyncd.secrets"}}},
        {"10.5", false, &F::smmspGroup, nullptr, nullptr, "smmsp group: admin", {{"/etc/group", {"smmsp:"}}}},
        {"10.6", false, &F::usbBackupToLocal, nullptr, nullptr, "USB backup: local backup set",
         {{"/etc/vexalocalbkp.conf"}, {"/etc/crontab", {"*vexausbbkp", "*vexalocalbkp"}}}},
        {"10.7", false, &F::networkBackup, nullptr, nullptr, "network backup sets",
         {{"/etc/vexanetbkp.conf"}, {"/var/services/NetBackup"}}},
        {"10.8", false, &F::codePageKeys, nullptr, nullptr, "code pages: language codes",
         {{"/etc/vexainfo.conf", {"codepage"}}}},
        {"12.1", true, &F::photoPermissions, nullptr, nullptr, "photo index folders: writable",
         {{"/var/services/photo"}}},
        {"12.2", true, &F::mediaServer, nullptr, nullptr, "database service, upgrades, dumps",
         {{"/volume1/@pgsql_upgrade"}}},
        {"C1", true, &F::removeAtalkScript, nullptr, nullptr, "remove rc.atalk", {{"/usr/vexa/etc/rc.atalk"}}},
        {"C2", true, &F::removeAtalkPrinter, nullptr, nullptr, "remove papd.conf", {{"/usr/vexa/etc/papd.conf"}}},
        {"C3", true, &F::systemFtpAccounts, nullptr, nullptr, "system FTP accounts",
         {{"/etc/passwd", {"ftp", "anonymous:"}}, {"/etc/shadow", {"ftp", "anonymous:"}}, {"/etc/group", {"ftp"}}}},
        {"C4", true, &F::removeProfile, nullptr, nullptr, "remove /etc/profile", {{"/etc/profile"}}},
        {"C5", true, &F::removeJumboScript, nullptr, nullptr, "remove S78JumboFrame.sh",
         {{"/usr/vexa/etc/rc.d/S78JumboFrame.sh"}}},
        {"C6", true, nullptr, "always", Always, "remove manutil.conf", {{"/usr/vexa/etc/manutil.conf"}}},
        {"C7", true, nullptr, "b <= 261, old models", WriteableArea, "writeable area: settings saved",
         {{"/etc/rc"}, {"/etc/fstab"}, {"/volume1/s@vedconfig"}}},
        {"C8", true, nullptr, "always", Always, "remove php.ini", {{"/usr/vexa/etc/php.ini"}}},
        {"C9", true, nullptr, "always", Always, "crontab: no vacuum, no log clean-up", {{"/etc/crontab"}}},
        {"C10", true, &F::oldMtuValues, nullptr, nullptr, "MTU 4074/9000 lowered",
         {{"/etc/vexainfo.conf", {"MTUValue="}}}},
        {"C11", true, &F::eth0MtuKey, nullptr, nullptr, "MTUValue to eth0_mtu",
         {{"/etc/vexainfo.conf", {"MTUValue=", "eth0_mtu="}}}},
        {"C12", true, &F::passwdHomes, nullptr, nullptr, "home folders in the homes share", {{"/etc/passwd"}}},
        {"C13", true, &F::userPrivilege, nullptr, nullptr, "user privilege file", {{"/etc/vexauser.conf"}}},
        {"C14", true, &F::mailAccounts, nullptr, nullptr, "mail service accounts",
         {{"/etc/group", {"postfix:", "maildrop:", "dovecot:"}},
          {"/etc/passwd", {"postfix:", "dovecot:"}},
          {"/etc/shadow", {"postfix:", "dovecot:"}}}},
        {"C15", true, &F::languageKeys, nullptr, nullptr, "language keys by sales region",
         {{"/etc/vexainfo.conf", {"language=", "maillang="}}}},
        {"C16", true, &F::bondMtu, nullptr, nullptr, "bond0 MTU", {{"/etc/vexainfo.conf", {"bond0_mtu="}}}},
    };
    return steps;
}

// The builds a step runs for, as the table shows them.
std::string SelectsText(const Step &step) {
    if (!step.flag) return step.selects;
    const MigrationThreshold *threshold = MigrationThresholdOf(step.flag);
    std::string text = threshold->lowest != kNoLowerBound ? std::to_string(threshold->lowest) + " <= b <= " : "b <= ";
    text += std::to_string(threshold->highest);
    if (threshold->loneBond) text += ", lone bond0";
    return text;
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
    for (const Step &step : Steps())
        for (const Concern &concern : step.concerns) paths.insert(concern.path);
    for (const std::string &path : paths) Collect(root, path, snapshot);
    return snapshot;
}

// Whether the updater's analysis selects the step for the board: the
// build within the step's thresholds; for the lone bond0, bond0 the only
// interface that is not a bonding slave (a board made with --bond) and no
// "bond0_mtu" in /etc/vexainfo.conf as it was before the update (the
// snapshot's when there is one).
bool Selected(const Step &step, int build, const std::string &root, const Snapshot &settings) {
    if (!step.flag) return step.selected(build, root);
    const MigrationThreshold *threshold = MigrationThresholdOf(step.flag);
    if (build < threshold->lowest || build > threshold->highest) return false;
    if (!threshold->loneBond) return true;
    const auto profile = LoadProfile(root);
    if (!profile || !profile->network || !profile->bond) return false;
    const auto info = settings.find("/etc/vexainfo.conf");
    if (info == settings.end()) return true;
    // The record is the mode, a blank and the file's bytes.
    const std::string text = "\n" + info->second.substr(std::min<size_t>(5, info->second.size()));
    return text.find("\nbond0_mtu=") == std::string::npos;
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

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// The lines of text that are not in notIn (counted with repeats).
std::vector<std::string> LinesNotIn(const std::string &text, const std::string &notIn) {
    std::multiset<std::string> other;
    for (std::string &line : Lines(notIn)) other.insert(std::move(line));
    std::vector<std::string> lines;
    for (std::string &line : Lines(text)) {
        auto it = other.find(line);
        if (it == other.end()) lines.push_back(std::move(line));
        else other.erase(it);
    }
    return lines;
}

bool Matches(const std::string &line, const char *pattern) {
    return pattern[0] == '*' ? line.find(pattern + 1) != std::string::npos : line.starts_with(pattern);
}

// Whether a changed line of path belongs to this concern of step, among
// the steps that ran: a prefix's line to the last step that ran with a
// prefix it matches, any other line to a concern of the whole file.
bool Claims(const Step &step, const Concern &concern, const std::string &path, const std::string &line,
            const std::vector<const Step *> &ran) {
    if (concern.modeOnly) return false;
    const Step *owner = nullptr;
    for (const Step *other : ran) {
        for (const Concern &c : other->concerns) {
            if (!Below(path, c.path)) continue;
            for (const char *pattern : c.lines) {
                if (Matches(line, pattern)) owner = other;
            }
        }
    }
    if (owner) return owner == &step && !concern.lines.empty();
    return concern.lines.empty();
}

// What the step changed below its paths, one text per changed entry.
std::vector<std::string> Changes(const Step &step, const std::vector<const Step *> &ran, const Snapshot &before,
                                 const Snapshot &after) {
    std::vector<std::string> changes;
    for (const Concern &concern : step.concerns) {
        std::set<std::string> paths;
        for (const auto *s : {&before, &after})
            for (const auto &[path, record] : *s)
                if (Below(path, concern.path)) paths.insert(path);
        const bool wholeFile = concern.lines.empty() && !concern.modeOnly;
        for (const std::string &path : paths) {
            auto b = before.find(path), a = after.find(path);
            if (b == before.end() || a == after.end()) {
                if (wholeFile) changes.push_back(path + (b == before.end() ? " made" : " removed"));
                continue;
            }
            if (b->second == a->second) continue;
            const std::string oldMode = b->second.substr(0, 4), newMode = a->second.substr(0, 4);
            const std::string oldBody = b->second.substr(5), newBody = a->second.substr(5);
            std::string text;
            if (oldMode != newMode && concern.lines.empty()) text += " mode " + oldMode + " -> " + newMode;
            size_t added = 0, removed = 0;
            for (const std::string &line : LinesNotIn(newBody, oldBody)) added += Claims(step, concern, path, line, ran);
            for (const std::string &line : LinesNotIn(oldBody, newBody)) removed += Claims(step, concern, path, line, ran);
            if (added || removed) text += " +" + std::to_string(added) + " -" + std::to_string(removed) + " lines";
            if (!text.empty()) changes.push_back(path + text);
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
    const Snapshot &settings = before ? *before : now;
    std::vector<const Step *> ran;
    for (const Step &step : Steps()) {
        if (Selected(step, build, root, settings)) ran.push_back(&step);
    }
    std::fprintf(out, "installed build %d: the migrations before flashing (10.x) and after it (12.x, C1..C16 of the "
                      "configuration update)\n",
                 build);
    std::fprintf(out, "%-5s %-7s %-22s %-4s %s\n", "step", "when", "installed builds", "runs", "migration");
    for (const Step &step : Steps()) {
        const bool runs = std::find(ran.begin(), ran.end(), &step) != ran.end();
        std::fprintf(out, "%-5s %-7s %-22s %-4s %s\n", step.number, step.afterFlash ? "after" : "before",
                     SelectsText(step).c_str(), runs ? "yes" : "no", step.name);
        if (!before || !runs) continue;
        const std::vector<std::string> changes = Changes(step, ran, *before, now);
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
