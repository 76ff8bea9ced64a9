// Whether an account exists, and its name as stored.
#define VEXA_MODULE "user_db_check_exists"
#include "account_internal.h"

using namespace vexa::account;

// The call returns 1 when the key bytes are in pPWDName, 0 when the lookup fails with
// ERR_NOT_FOUND, and -1 otherwise. With name, it also copies the line's first field, the name with
// its case as stored.
extern "C" int VEXAUserDBCheckExists(VEXAUSERDB *pUserDb, const char *key, int cbKey, char *name,
                                     int cbName) try {
    if (!pUserDb || !key || cbKey <= 0 || (name && cbName <= 0)) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    std::string line;
    if (GetText(pUserDb->pPWDName, key, cbKey, &line) != 0) {
        return VLIBErrGet() == ERR_NOT_FOUND ? 0 : -1;
    }
    if (name) {
        const std::string stored = line.substr(0, line.find(':'));
        // There must be room for the NUL: a 5-byte name needs cbName of at least 6.
        if (stored.size() >= static_cast<size_t>(cbName)) return ACC_FAIL(ERR_BUFFER_TOO_SMALL);
        std::memcpy(name, stored.c_str(), stored.size() + 1);
    }
    return 1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
