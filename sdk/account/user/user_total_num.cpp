// The number of accounts that VEXAUserEnum lists.
#define VEXA_MODULE "user_total_num"
#include "account/account_internal.h"

// The total is counted by enumerating into a scratch list. Only the AUTH_LOCAL and AUTH_DOMAIN
// bits are passed on, at least one of them is required, and a negative result from VEXAUserEnum
// comes back unchanged.
extern "C" int VEXAUserTotalNum(int flags) try {
    if (!(flags & (AUTH_LOCAL | AUTH_DOMAIN))) return ACC_FAIL(ERR_BAD_PARAMETERS);
    SzList *list = PslVLIBSzListAlloc(0);
    if (!list) return -1;
    const int count = VEXAUserEnum(&list, flags & (AUTH_LOCAL | AUTH_DOMAIN));
    VLIBSzListFree(list);
    return count;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
