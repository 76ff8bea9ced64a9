// Writing one account into an open user set: a new account, or the
// replacement of an old one (its password hashes kept unless the password
// changed). Protected accounts are updated in place.
#define VEXA_MODULE "user_db_set"
#include "account/account_internal.h"

#include <cinttypes>

using namespace vexa::account;

namespace {

// A text that would split its line, or start another one, in a flat file.
bool BreaksLine(const char *text, const char *refused) {
    return text && std::strpbrk(text, refused) != nullptr;
}

// The 16 bytes of a hash as 32 upper-case hexadecimal digits.
std::string HexHash(const unsigned char *hash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < VEXA_SMB_HASH_SIZE; ++i) {
        text += kDigits[hash[i] >> 4];
        text += kDigits[hash[i] & 0xF];
    }
    return text;
}

// The lines of one account, everything computed before the store changes.
struct AccountLines {
    std::string passwd;
    std::string misc;
    std::string shadow;
    std::string smb;
};

int MakeLines(const VEXAUSER &user, const VEXAUSER *old, const std::string &oldSmb, AccountLines *lines) {
    char *packed = nullptr;
    int cbPacked = 0;
    if (VEXAUserDBPack(&user, &packed, &cbPacked) != 0) return -1;
    lines->passwd = packed;
    std::free(packed);
    lines->misc = std::string(user.szName) + ":" + std::to_string(user.privilege) + ":" + user.szMail;

    // The crypt string: kept when the stored one was passed back, else the
    // new password crypted (with the old salt when there is one).
    std::string crypt;
    bool changed = false;
    if (old && std::strcmp(old->szPasswd, user.szPasswd) == 0) {
        crypt = old->szPasswd;
    } else {
        const char *made = SzSDKIWrapMD5Encrypt(user.szPasswd, old ? old->szPasswd : "");
        if (!made) {
            ACC_LOG(LOG_ERR, "SzSDKIWrapMD5Encrypt failed. vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
        crypt = made;
        changed = old != nullptr;
    }
    const long long today = static_cast<long long>(std::time(nullptr)) / 86400;
    lines->shadow = std::string(user.szName) + ":" + crypt + ":" + std::to_string(today) + ":0:99999:7::" +
                    (user.expire > 0 ? std::to_string(user.expire) : std::string()) + ":";

    std::string lm, nt;
    if (!oldSmb.empty() && !changed) {
        const std::vector<std::string_view> fields = SplitFields(oldSmb);
        lm = fields[2];
        nt = fields[3];
    } else {
        unsigned char hash[VEXA_SMB_HASH_SIZE];
        if (VEXAEncodingSmbLMHash(user.szPasswd, hash, sizeof(hash)) != 0) return -1;
        lm = HexHash(hash);
        if (VEXAEncodingSmbMD4Hash(user.szPasswd, hash, sizeof(hash)) != 0) return -1;
        nt = HexHash(hash);
    }
    char tail[32];
    std::snprintf(tail, sizeof(tail), ":[U          ]:LCT-%08" PRIX32 ":",
                  static_cast<uint32_t>(std::time(nullptr)));
    lines->smb = std::string(user.szName) + ":" + std::to_string(user.uid) + ":" + lm + ":" + nt + tail;
    return 0;
}

} // namespace

extern "C" int VEXAUserDBSet(VEXAUSERDB *pUserDb, const char *oldKey, int cbOldKey, const VEXAUSER *pUser) try {
    if (!pUserDb || !pUser || (oldKey && cbOldKey <= 0)) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (!HoldsSecrets(pUserDb)) return ACC_FAIL(ERR_PERMISSION_DENIED);
    if (!NameCheck(pUser->szName, kUserNameLimit)) return ACC_FAIL(ERR_USER_NAME_INVALID);
    // Texts that would write a second line (or, in the passwd fields that
    // are not escaped, another field) into the flat files are refused.
    if (BreaksLine(pUser->szDesc, "\n") || BreaksLine(pUser->szMail, "\n") || BreaksLine(pUser->szHome, ":\n") ||
        BreaksLine(pUser->szShell, ":\n")) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    char key[kUserKeySize + 1];
    const int cbKey = UpperKey(pUser->szName, key, sizeof(key));
    if (cbKey < 0) return -1;

    VEXAUSER *oldRecord = nullptr;
    std::string oldSmb;
    if (oldKey) {
        if (VEXAUserDBGet(pUserDb, oldKey, cbOldKey, &oldRecord) != 0) return -1;
        if (GetText(pUserDb->pPWDSMB, oldKey, cbOldKey, &oldSmb) == 0) {
            if (SplitFields(oldSmb).size() != 7) {
                std::free(oldRecord);
                return ACC_FAIL(ERR_BAD_FORMAT);
            }
        } else if (VLIBErrGet() != ERR_NOT_FOUND) {
            std::free(oldRecord);
            return -1;
        }
    } else {
        const int exists = KeyExists(pUserDb->pPWDName, key, cbKey);
        if (exists != 0) return exists < 0 ? -1 : ACC_FAIL(ERR_USER_EXISTS);
    }
    const vexa::UniqueMalloc<VEXAUSER> old(oldRecord);

    // The record with its defaults. Records made by VEXAUserAlloc hold an
    // empty text where they were given none: empty takes the default too.
    const auto given = [](const char *text) { return text && *text; };
    const std::string home =
        given(pUser->szHome) ? pUser->szHome : std::string(SZD_USER_HOMES "/") + pUser->szName;
    VEXAUSER user = *pUser;
    user.szHome = const_cast<char *>(home.c_str());
    user.szShell = const_cast<char *>(given(pUser->szShell) ? pUser->szShell : SZ_USER_SHELL_DEFAULT);
    user.szPasswd = const_cast<char *>(pUser->szPasswd ? pUser->szPasswd : "");
    user.szMail = const_cast<char *>(pUser->szMail ? pUser->szMail : "");
    AccountLines lines;
    if (MakeLines(user, old.get(), oldSmb, &lines) != 0) return -1;
    // A name whose Samba line Samba could not read whole is refused before
    // anything is stored.
    if (lines.smb.size() > kSmbPasswdLineMax) {
        ACC_LOG(LOG_ERR, "user name [%s] is too long for the Samba password file (%zu bytes of %zu)",
                pUser->szName, lines.smb.size(), kSmbPasswdLineMax);
        return ACC_FAIL(ERR_USER_NAME_INVALID);
    }

    bool inPlace = false;
    if (oldKey && VEXAUserDBDelete(pUserDb, oldKey, cbOldKey) != 0) {
        if (VLIBErrGet() != ERR_USER_DELETE_REFUSED || cbOldKey != cbKey ||
            std::memcmp(oldKey, key, static_cast<size_t>(cbKey)) != 0) {
            return -1;
        }
        inPlace = true;
    }
    if (SetText(pUserDb->pPWDName, key, cbKey, lines.passwd) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbSet pPWDName %s failed. vexaerr=0x%04X", key, VLIBErrGet());
        return -1;
    }
    if (!inPlace) {
        const std::string idKey = IdKey(user.uid);
        if (VEXABDbSet(pUserDb->pPWDUID, idKey.c_str(), static_cast<int>(idKey.size()) + 1, key, cbKey) != 0) {
            ACC_LOG(LOG_ERR, "VEXABDbSet pPWDUID failed. vexaerr=0x%04X", VLIBErrGet());
            return -1;
        }
    }
    if (SetText(pUserDb->pPWDVexaser, key, cbKey, lines.misc) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbSet pPWDVexaser failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (SetText(pUserDb->pPWDShadow, key, cbKey, lines.shadow) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbSet pPWDShadow failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    if (SetText(pUserDb->pPWDSMB, key, cbKey, lines.smb) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbSet pPWDSMB failed. vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
