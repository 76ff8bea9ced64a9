// The rename record of an account change: its text, the identities of the
// files its steps replace, and the old names a cache rebuild keeps while
// it is pending (account_journal.h).
#define VEXA_MODULE "user_rename_record"
#include "account/account_journal.h"

#include <cerrno>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexa::account {

namespace {

constexpr const char *kRenameHead = "vexa rename 1";

const char *PasswordText(RenameEntry::Password password) {
    switch (password) {
    case RenameEntry::Password::kEmpty: return "empty";
    case RenameEntry::Password::kGiven: return "given";
    case RenameEntry::Password::kNone: break;
    }
    return "none";
}

bool ParseNumber(std::string_view text, int *out) {
    long long number = 0;
    if (!ParseInt(text, &number)) return false;
    *out = static_cast<int>(number);
    return true;
}

} // namespace

// By content, not by inode or time: a file that a power cut put back as it
// was must read as the same file, whatever inode or time it came back
// with, so that the step runs again; a step that left the content as it
// was finds nothing of the mapping to apply when it runs again.
FileIdentity IdentityOf(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {"-"};
    sha256_ctx context;
    sha256_init(&context);
    unsigned long long size = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t cb = read(fd, buffer, sizeof buffer);
        if (cb < 0 && errno == EINTR) continue;
        if (cb < 0) {
            close(fd);
            return {"?"}; // unreadable: never equal to what was recorded
        }
        if (cb == 0) break;
        sha256_update(&context, static_cast<size_t>(cb), reinterpret_cast<const uint8_t *>(buffer));
        size += static_cast<unsigned long long>(cb);
    }
    close(fd);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text = std::to_string(size) + ":";
    for (uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return {text};
}

const char *RenameStepFile(int step) {
    switch (step) {
    case kRenameStepShares: return SZF_SMB_CONF;
    case kRenameStepGroups: return SZF_GROUP;
    case kRenameStepFtp: return SZF_FTP_CHROOT;
    default: return nullptr;
    }
}

std::string RenameRecordText(const RenameRecord &record) {
    std::string text(kRenameHead);
    text.push_back('\n');
    for (const auto &[step, identity] : record.files) {
        text.append("file ").append(std::to_string(step)).append("\t").append(identity.text).push_back('\n');
    }
    for (const RenameEntry &entry : record.entries) {
        text.append("entry ").append(entry.isNew ? "new" : "set");
        for (const std::string &field : {entry.oldName, entry.newName, std::to_string(entry.uid),
                                         std::to_string(entry.gid), std::string(PasswordText(entry.password)),
                                         entry.credential}) {
            text.append("\t").append(field);
        }
        text.push_back('\n');
    }
    return text;
}

bool ParseRenameRecord(const std::string &text, RenameRecord *record) {
    const std::vector<std::string_view> lines = SplitFields(text, '\n');
    if (lines.empty() || lines[0] != kRenameHead) return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) continue;
        if (line.substr(0, 5) == "file ") {
            const std::vector<std::string_view> fields = SplitFields(line.substr(5), '\t');
            int step = 0;
            if (fields.size() != 2 || !ParseNumber(fields[0], &step)) return false;
            record->files.emplace_back(step, FileIdentity{std::string(fields[1])});
            continue;
        }
        if (line.substr(0, 6) != "entry ") return false;
        const std::vector<std::string_view> fields = SplitFields(line.substr(6), '\t');
        if (fields.size() != 7 || (fields[0] != "new" && fields[0] != "set") || fields[2].empty()) return false;
        RenameEntry entry;
        entry.isNew = fields[0] == "new";
        entry.oldName = fields[1];
        entry.newName = fields[2];
        if (!ParseNumber(fields[3], &entry.uid) || !ParseNumber(fields[4], &entry.gid)) return false;
        if (fields[5] == "empty") entry.password = RenameEntry::Password::kEmpty;
        else if (fields[5] == "given") entry.password = RenameEntry::Password::kGiven;
        else if (fields[5] != "none") return false;
        entry.credential = fields[6];
        if (entry.isNew != entry.oldName.empty()) return false;
        record->entries.push_back(std::move(entry));
    }
    return true;
}

bool PendingRenameOldName(const char *name) {
    if (!MayBuildCaches()) return false;
    struct stat st;
    if (lstat(kRenameRecord, &st) != 0) return false; // the usual case
    std::string text;
    RenameRecord record;
    if (ReadRecord(kRenameRecord, &text) != 1 || !ParseRenameRecord(text, &record)) return false;
    for (const RenameEntry &entry : record.entries) {
        if (!entry.isNew && VLIBUnicodeUTF8StrCaseCmp(entry.oldName.c_str(), name) == 0) return true;
    }
    return false;
}

} // namespace vexa::account
