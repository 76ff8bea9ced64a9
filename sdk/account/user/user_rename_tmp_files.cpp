// Moving the user dump's temporary files over the flat files, in the
// order Samba file, shadow, passwd, privilege file: all of them together,
// under the replace record (account_journal.h).
#define VEXA_MODULE "user_rename_tmp_files"
#include "account/account_journal.h"

using namespace vexa::account;

extern "C" int VEXAUserRenameTmpFiles(void) try {
    return ReplaceFilesTogether(kUserReplaceRecord, SZ_USERDB_PREFIX, UserReplacePairs());
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
