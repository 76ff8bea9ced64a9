// Building the user set from the flat files: passwd into the name and
// identifier databases, the identifier counter, the domain accounts, the
// shadow, privilege and Samba lines, and the stamps.
#define VEXA_MODULE "user_db_build"
#include "account_internal.h"

using namespace vexa::account;

namespace {

// An upper-cased name whose key does not fit in this buffer makes UpperKey fail, so that line is
// left out.
constexpr int kBuildKeySize = 493;

// Each kept passwd line is stored whole in pPWDName under the upper-cased name. pPWDUID maps
// IdKey(uid), with its terminating NUL counted, to that same name key. A database failure or an
// unparsable identifier stops the build; malformed names only skip their line.
int PasswdBuild(VEXAUSERDB *set) {
    vexa::UniqueFile file(std::fopen(SZF_PASSWD, "re"));
    if (!file) return ACC_FAIL(ERR_OPEN_FAILED);
    LineFile lines(file.get());
    std::string_view line;
    char key[kBuildKeySize];
    while (lines.Next(&line)) {
        // Lines starting with '#' are comments; lines with fewer than 4 fields are passed over.
        if (!line.empty() && line.front() == '#') continue;
        const std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 4) continue;
        const std::string name(fields[0]);
        // A name with a NUL byte would be cut short by c_str, so it is refused together with empty
        // names.
        if (name.empty() || name.find('\0') != std::string::npos) {
            ACC_LOG(LOG_ERR, "%s format error, user name = %s", SZF_PASSWD, name.c_str());
            continue;
        }
        // A name that cannot be a key (not UTF-8, too long) is left out.
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) {
            ACC_LOG(LOG_ERR, "VLIBUnicodeUTF8StrUpper failed, str=%s", name.c_str());
            continue;
        }
        const long long uid = LeadingNumber(fields[2]);
        // A zero from LeadingNumber is accepted only when the field starts with '0'. An empty
        // field fails the whole build with ERR_BAD_FORMAT instead of skipping the line.
        if (uid == 0 && (fields[2].empty() || fields[2].front() != '0')) {
            return ACC_FAIL(ERR_BAD_FORMAT);
        }
        // A name listed twice keeps its first line.
        const int exists = KeyExists(set->pPWDName, key, cbKey);
        if (exists < 0) return -1;
        if (exists == 1) {
            ACC_LOG(LOG_ERR, "%s format error, user name = %s", SZF_PASSWD, name.c_str());
            continue;
        }
        if (SetText(set->pPWDName, key, cbKey, line) != 0) return -1;
        const std::string idKey = IdKey(uid);
        if (VEXABDbSet(set->pPWDUID, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key, cbKey) !=
            0) {
            return -1;
        }
    }
    // A read error fails the build even though earlier lines were already stored.
    if (lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    return 0;
}

// "#$_@UID__INDEX@_$<n>$" in the privilege file.
bool MarkerNumber(const char *path, const char *marker, long long *number) {
    vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) return false;
    // Example: with marker "_@UID__INDEX@_" the line "#$_@UID__INDEX@_$1050$" leaves rest "1050$",
    // end 4, and yields 1050. A line whose digits do not parse is passed over, and the search goes
    // on.
    std::string head = "#$";
    head.append(marker).push_back('$');
    LineFile lines(file.get());
    std::string_view line;
    while (lines.Next(&line)) {
        const size_t at = line.find(head);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + head.size());
        const size_t end = rest.find('$');
        if (end == std::string_view::npos) continue;
        if (ParseInt(rest.substr(0, end), number)) return true;
    }
    return false;
}

// The marker number is used when it lies in [USER_UID_MIN, USER_UID_MAX]. Otherwise the number
// leading the last key of pPWDUID is used, which requires PasswdBuild to have filled pPWDUID
// first. The chosen number is stored under BDB_KEY_CURRENT_UID.
int NextUidBuild(VEXAUSERDB *set) {
    long long number = 0;
    if (!MarkerNumber(SZF_VEXAUSER, "_@UID__INDEX@_", &number) || number < USER_UID_MIN ||
        number > USER_UID_MAX) {
        if (VEXABDbCursorSetType(set->pPWDUID, BDB_CURSOR_LAST) != 0) return ACC_FAIL(ERR_FAILED);
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        const int result = VEXABDbCursorGet(set->pPWDUID, 1, &key, &cbKey, &value, &cbValue);
        // The key may lack a terminating NUL, so its length is bounded by cbKey.
        const std::string last = result == 0 ? std::string(static_cast<char *>(key),
                                                           strnlen(static_cast<char *>(key), cbKey))
                                             : std::string();
        std::free(key);
        std::free(value);
        // The cursor type is set back to BDB_CURSOR_NEXT before either outcome is returned.
        VEXABDbCursorSetType(set->pPWDUID, BDB_CURSOR_NEXT);
        if (result != 0) {
            // No account at all: there is no last identifier yet.
            if (VLIBErrGet() == ERR_END_OF_RECORDS) return 0;
            return ACC_FAIL(ERR_RECORD_READ_FAILED);
        }
        number = LeadingNumber(last);
    }
    if (SetInt32(set->pPWDUID, BDB_KEY_CURRENT_UID, BDB_KEY_CURRENT_ID_LEN,
                 static_cast<int32_t>(number)) != 0) {
        return ACC_FAIL(ERR_RECORD_WRITE_FAILED);
    }
    return 0;
}

// One line file into a database keyed by its upper-cased first field.
int LineBuild(VEXABDb *db, const char *path) {
    vexa::UniqueFile file(std::fopen(path, "re"));
    if (!file) return 0; // a missing file holds no lines
    LineFile lines(file.get());
    std::string_view line;
    char key[kBuildKeySize];
    // Lines without a colon or with a bad name are logged and skipped. The whole line is stored,
    // but a database failure aborts.
    while (lines.Next(&line)) {
        if (!line.empty() && line.front() == '#') continue;
        const size_t colon = line.find(':');
        const std::string name(line.substr(0, colon));
        if (colon == std::string_view::npos || name.empty() ||
            name.find('\0') != std::string::npos) {
            ACC_LOG(LOG_ERR, "%s format error, user name = %s", path, name.c_str());
            continue;
        }
        const int cbKey = UpperKey(name.c_str(), key, sizeof(key));
        if (cbKey < 0) {
            ACC_LOG(LOG_ERR, "%s format error, user name = %s", path, name.c_str());
            continue;
        }
        if (SetText(db, key, cbKey, line) != 0) return -1;
    }
    if (lines.Failed()) return ACC_FAIL(ERR_READ_FAILED);
    return 0;
}

} // namespace

// The steps run in order, and each failure stops the build, except the domain step, which is only
// reported. Passwd must come before NextUidBuild, whose fallback reads pPWDUID. The stamps are set
// last, after every database is filled.
extern "C" int VEXAUserDBBuild(VEXAUSERDB *pUserDb) try {
    if (!pUserDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (PasswdBuild(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDBPasswdBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (NextUidBuild(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDBNextUidBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (UserDBDomainBuild(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDBDomainBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        ReportDomainBuildFailure();
    }
    // The three line databases are filled in this order; a missing flat file simply leaves its
    // database empty.
    if (LineBuild(pUserDb->pPWDShadow, SZF_SHADOW) != 0 ||
        LineBuild(pUserDb->pPWDVexaser, SZF_VEXAUSER) != 0 ||
        LineBuild(pUserDb->pPWDSMB, SZF_SMBPASSWD) != 0) {
        ACC_LOG(LOG_ERR, "UserDBGetLineBuild() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (VEXAUserDBConfSyncTimeSet(pUserDb) != 0) {
        ACC_LOG(LOG_ERR, "UserDbConfSyncTimeSet() failed! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
