// Reading an account by its user identifier: the first name indexed under
// the identifier.
#define VEXA_MODULE "user_get_by_uid"
#include "account/account_internal.h"

using namespace vexa::account;

// Does two lookups under the shared password lock. The uid index gives a name, and that name is
// then the key for the user record.
extern "C" int VEXAUserGetByUid(int uid, VEXAUSER **ppUser) try {
    if (!ppUser) return ACC_FAIL(ERR_BAD_PARAMETERS);
    if (VLIBFileLock(LOCK_PASSWD | LOCK_SHARED_NB, 5) != 0) return ACC_FAIL(ERR_LOCK_FAILED);
    int result = -1;
    {
        BorrowedUserSet borrowed;
        if (VEXAUSERDB *set = borrowed.get()) {
            const std::string idKey = IdKey(uid);
            std::string name;
            // Key lengths include the terminating NUL (size + 1), both here and for the name key
            // below.
            if (GetText(set->pPWDUID, idKey.c_str(), static_cast<int>(idKey.size()) + 1, &name) != 0) {
                // When the uid is not indexed, result stays -1 and the error becomes
                // ERR_USER_NOT_FOUND.
                if (VLIBErrGet() == ERR_NOT_FOUND) VEXA_ERR(ERR_USER_NOT_FOUND);
            } else {
                result = VEXAUserDBGet(set, name.c_str(), static_cast<int>(name.size()) + 1, ppUser);
            }
        } else {
            VEXA_ERR(OpenFailedCode());
        }
    }
    if (VLIBFileUnlock(LOCK_PASSWD) != 0) return ACC_FAIL(ERR_UNLOCK_FAILED);
    return result;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
