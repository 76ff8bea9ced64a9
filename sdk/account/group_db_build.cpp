// Building the group set from "/etc/group" (members filtered through the
// user set), the identifier counter, the domain groups and
// "/etc/group_desc", with the stamps.
#define VEXA_MODULE "group_db_build"
#include "account_internal.h"

using namespace vexa::account;

namespace {

// Key buffers hold kGroupKeySize plus one byte.
constexpr int kBuildKeySize = kGroupKeySize + 1;

// Turns each "/etc/group" line into a name record, holding the line with its members filtered, and
// a gid record pointing at the name key. Comments, lines with fewer than four fields and unusable
// or repeated names are skipped. An identifier that isn't a number stops the build.
int GroupFileBuild(VEXAGROUPDB *set, VEXAUSERDB *users) {
    vexa::UniqueFile file(std::fopen(SZF_GROUP, "re"));
    if (!file) return ACC_FAIL(ERR_OPEN_FAILED);
    LineFile lines(file.get());
    std::string_view line;
    char key[kBuildKeySize];
    char *valid = nullptr;
    int cbValid = 0;
    vexa::UniqueMalloc<char> validOwner;
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '#') continue;
        const std::vector<std::string_view> fields = SplitFields(line);
        // A line with more than four fields is kept, and everything past its third colon counts as
        // members.
        if (fields.size() < 4) continue;
        const std::string name(fields[0]);
        if (name.empty() || name.find('\0') != std::string::npos) {
            ACC_LOG(LOG_ERR, "%s format error, group name = %s", SZF_GROUP, name.c_str());
            continue;
        }
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) {
            // A name that cannot be a key (not UTF-8, too long) is left out.
            ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name.c_str());
            continue;
        }
        const long long gid = LeadingNumber(fields[2]);
        // LeadingNumber gives 0 both for "0" and for text without a leading digit. Only the second
        // case, such as "abc" or "", fails the whole build, while "0" is kept.
        if (gid == 0 && (fields[2].empty() || fields[2].front() != '0')) {
            return ACC_FAIL(ERR_BAD_FORMAT);
        }
        const int exists = KeyExists(set->pGRPName, key, cbKey);
        if (exists < 0) return -1;
        // The first line for a name wins. Later lines for the same key are logged and skipped.
        if (exists == 1) {
            ACC_LOG(LOG_ERR, "%s format error, group name = %s", SZF_GROUP, name.c_str());
            continue;
        }
        // Members from the fourth field up to the end of the line.
        const size_t membersAt = fields[0].size() + fields[1].size() + fields[2].size() + 3;
        const std::string members(line.substr(membersAt));
        const int listed = VEXAUserGetValidUserList2(members.c_str(), &valid, &cbValid, nullptr, users);
        validOwner.release();
        validOwner.reset(valid);
        if (listed != 0) {
            ACC_LOG(LOG_ERR, "VEXAUserGetValidUserList2() failed! vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        // The stored line keeps the first three fields exactly as written and appends the filtered
        // members.
        const std::string stored = std::string(line.substr(0, membersAt)) + valid;
        if (SetText(set->pGRPName, key, cbKey, stored) != 0) return -1;
        const std::string idKey = IdKey(gid);
        if (VEXABDbSet(set->pGRPGID, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key, cbKey) !=
            0) {
            return -1;
        }
    }
    // A read error ends the loop just as the end of the file does, and it is reported here.
    if (lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    return 0;
}

// Sets "#CURRENT_GID" from the index comment in "/etc/group" when that holds a number within
// GROUP_GID_MIN to GROUP_GID_MAX. Otherwise the number comes from the key of the last gid record,
// and with no gid records nothing is written.
int NextGidBuild(VEXAGROUPDB *set) {
    long long number = 0;
    bool found = false;
    if (vexa::UniqueFile file{std::fopen(SZF_GROUP, "re")}) {
        LineFile lines(file.get());
        std::string_view line;
        // For example, a line containing "#$_@GID__INDEX@_$70000$" gives 70000. The text between
        // the marker and the next "$" must parse as an integer.
        const std::string_view head = "#$_@GID__INDEX@_$";
        while (!found && lines.Next(&line)) {
            const size_t at = line.find(head);
            if (at == std::string_view::npos) continue;
            const std::string_view rest = line.substr(at + head.size());
            const size_t end = rest.find('$');
            found = end != std::string_view::npos && ParseInt(rest.substr(0, end), &number);
        }
    }
    if (!found || number < GROUP_GID_MIN || number > GROUP_GID_MAX) {
        if (VEXABDbCursorSetType(set->pGRPGID, BDB_CURSOR_LAST) != 0) return ACC_FAIL(ERR_FAILED);
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        const int result = VEXABDbCursorGet(set->pGRPGID, 1, &key, &cbKey, &value, &cbValue);
        if (result == 0) {
            // The key is read only up to its first null byte or cbKey bytes, whichever comes
            // first.
            number = LeadingNumber(std::string_view(static_cast<char *>(key), strnlen(static_cast<char *>(key), cbKey)));
        }
        std::free(key);
        std::free(value);
        VEXABDbCursorSetType(set->pGRPGID, BDB_CURSOR_NEXT);
        if (result != 0) {
            // An empty gid database is not an error, and the counter stays unset.
            if (VLIBErrGet() == ERR_END_OF_RECORDS) return 0;
            return ACC_FAIL(ERR_RECORD_READ_FAILED);
        }
    }
    if (SetInt32(set->pGRPGID, BDB_KEY_CURRENT_GID, BDB_KEY_CURRENT_ID_LEN,
                 static_cast<int32_t>(number)) != 0) {
        return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
    }
    return 0;
}

// A missing "/etc/group_desc" is not an error. Each usable line is stored whole under its name's
// key, whether or not such a group exists.
int DescBuild(VEXAGROUPDB *set) {
    vexa::UniqueFile file(std::fopen(SZF_GROUP_DESC, "re"));
    if (!file) return 0;
    LineFile lines(file.get());
    std::string_view line;
    char key[kBuildKeySize];
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '#') continue;
        const size_t colon = line.find(':');
        const std::string name(line.substr(0, colon));
        if (colon == std::string_view::npos || name.empty() || name.find('\0') != std::string::npos ||
            UpperKey(name.c_str(), key, sizeof(key)) < 0) {
            ACC_LOG(LOG_ERR, "%s format error, group name = %s", SZF_GROUP_DESC, name.c_str());
            continue;
        }
        // The key length here is the string length plus its terminator.
        if (SetText(set->pGRPDesc, key, static_cast<int>(std::strlen(key)) + 1, line) != 0) return -1;
    }
    return lines.Failed() ? ACC_FAIL(ERR_READ_FAILED) : 0;
}

} // namespace

namespace vexa::account {

// The stamps of the group set (also after a dump).
int GroupDbConfSyncTimeSet(VEXAGROUPDB *set) {
    for (const auto &[db, source] : {std::pair{set->pGRPGID, SZF_GROUP}, std::pair{set->pGRPName, SZF_GROUP},
                                     std::pair{set->pGRPDesc, SZF_GROUP_DESC}}) {
        // Each database takes the stamp of its source file, and a stat failure of a source file is
        // accepted.
        if (StampFromFile(db, source) != 0 && VLIBErrGet() != ERR_STAT_FAILED) return -1;
    }
    return 0;
}

} // namespace vexa::account

// The steps run in order: group file, counter, domain groups, descriptions, stamps. The user set
// is needed only for the member filter and is closed before the counter step.
extern "C" int VEXAGroupDBBuild(VEXAGROUPDB *pGroupDb) try {
    if (!pGroupDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    VEXAUSERDB *users = VEXAUserDBOpen();
    if (!users) return ACC_FAIL(ERR_OPEN_FAILED);
    const int built = GroupFileBuild(pGroupDb, users);
    VEXAUserDBClose(users);
    if (built != 0) {
        ACC_LOG(LOG_ERR, "GroupDBGroupBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (NextGidBuild(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBNextGidBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    // A domain failure is logged and reported but does not stop the build.
    if (GroupDBDomainBuild(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBDomainBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        ReportDomainBuildFailure();
    }
    if (DescBuild(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDBGetLineBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (GroupDbConfSyncTimeSet(pGroupDb) != 0) {
        ACC_LOG(LOG_ERR, "GroupDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
