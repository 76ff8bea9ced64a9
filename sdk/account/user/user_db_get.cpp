// Reading one account from the user set into a record: the passwd line,
// and for local accounts the shadow and privilege lines.
#define VEXA_MODULE "user_db_get"
#include "account/account_internal.h"

using namespace vexa::account;

extern "C" int VEXAUserDBGet(VEXAUSERDB *pUserDb, const char *key, int cbKey, VEXAUSER **ppUser) try {
    // A missing key, set or output pointer, or a non-positive key length, is refused before any
    // lookup.
    if (!pUserDb || !key || cbKey <= 0 || !ppUser) return ACC_FAIL(ERR_BAD_PARAMETERS);
    std::string passwd;
    if (GetText(pUserDb->pPWDName, key, cbKey, &passwd) != 0) {
        if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_USER_NOT_FOUND);
        return -1;
    }
    const std::vector<std::string_view> fields = SplitFields(passwd);
    // Fields: 0 name, 2 uid, 3 gid, 4 colon-escaped description, 5 home, 6 shell.
    if (fields.size() != 7) return ACC_FAIL(ERR_BAD_FORMAT);
    if (fields[0].empty()) return ACC_FAIL(ERR_USER_NAME_INVALID);
    const std::string name(fields[0]), home(fields[5]), shell(fields[6]);
    const int uid = static_cast<int>(LeadingNumber(fields[2]));
    const int gid = static_cast<int>(LeadingNumber(fields[3]));
    // The buffer is the escaped field's length plus a terminator. The resize below cuts it at the
    // first NUL the decoder wrote.
    std::string desc(fields[4].size() + 1, '\0');
    if (VLIBStrDecodeColon(std::string(fields[4]).c_str(), desc.data(),
                           static_cast<int>(desc.size())) < 0) {
        return -1;
    }
    desc.resize(std::strlen(desc.c_str()));

    // Domain accounts have no password, expiry -1, no mail and the domain privilege. Their shadow
    // and privilege lines are not read.
    if (IsDomainName(name)) {
        return VEXAUserAlloc(ppUser, name.c_str(), nullptr, uid, gid, desc.c_str(), home.c_str(),
                             shell.c_str(), -1, nullptr, USER_PRIV_DOMAIN);
    }
    // A process that may not read the shadow lines gets the account
    // without its password and expiry, as "/etc/passwd" shows it.
    std::string crypt;
    int expire = 0;
    if (pUserDb->pPWDShadow) {
        std::string shadow;
        // For a local account a missing shadow line is an error, including plain not-found.
        if (GetText(pUserDb->pPWDShadow, key, cbKey, &shadow) != 0) return -1;
        const std::vector<std::string_view> shadowFields = SplitFields(shadow);
        // A shadow line has nine fields. Field 1 is the crypt string, field 7 the expiry.
        if (shadowFields.size() != 9) return ACC_FAIL(ERR_BAD_FORMAT);
        crypt = shadowFields[1];
        expire = static_cast<int>(LeadingNumber(shadowFields[7]));
    }

    int privilege = 0;
    std::string mail;
    // Any case of "admin" gets the admin privilege, and its privilege line is not read.
    if (VLIBUnicodeUTF8StrCaseCmp(name.c_str(), "admin") == 0) {
        privilege = USER_PRIV_ADMIN;
    } else {
        std::string misc;
        if (GetText(pUserDb->pPWDVexaser, key, cbKey, &misc) == 0) {
            // The privilege line is "name:privilege:mail". For "bob:2:b@x" the privilege is 2 and
            // the mail "b@x". A line with no second colon gives an empty mail; one with no colon
            // at all is a bad format.
            const size_t first = misc.find(':');
            if (first == std::string::npos) return ACC_FAIL(ERR_BAD_FORMAT);
            privilege = static_cast<int>(LeadingNumber(std::string_view(misc).substr(first + 1)));
            const size_t second = misc.find(':', first + 1);
            if (second != std::string::npos) mail = misc.substr(second + 1);
        } else if (VLIBErrGet() != ERR_NOT_FOUND) {
            return -1;
        }
    }
    return VEXAUserAlloc(ppUser, name.c_str(), crypt.c_str(), uid, gid, desc.c_str(), home.c_str(),
                         shell.c_str(), expire, mail.c_str(), privilege);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
