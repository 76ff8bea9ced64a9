// The message key behind each result code of the updater; the web interface
// turns the key into a text for the user.
#include "updater.h"

namespace {

const char *const kResultMessageKeys[UPDT_RESULT_COUNT] = {
    "upgrade_success",      // 0  update completed
    "error_dirop",          // 1  current directory cannot be opened
    "error_dirop",          // 2  cannot return to the starting directory
    "error_dirop",          // 3  cannot change into the work directory
    "error_bootmediaop",    // 4
    "error_bootmediaop",    // 5
    "error_read_ver",       // 6  installed version unreadable
    "error_read_patch_ver", // 7  package version unreadable
    "error_read_mod",       // 8  installed model missing
    "error_read_patch_mod", // 9  package model missing
    "error_version",        // 10 package build not newer
    "error_model",          // 11
    "error_company",        // 12 model identifiers differ
    "error_patch",          // 13 major version below 2
    "error_update_unknown", // 14
    "error_update_unknown", // 15 backup failed
    "error_update_unknown", // 16 no memory or too little space
    "error_update_unknown", // 17 configuration update failed
    "error_update_unknown", // 18 FIS directory unreadable
    "error_update_unknown", // 19 patch plan cannot be built
    "error_update_unknown", // 20 FIS recovery or flashing failed
    "error_update_unknown", // 21 FTP port migration or database upgrade failed
    "error_update_unknown", // 22 default file system not writable
    "error_memory",         // 23 flash driver buffer not reserved
    "error_reboot",         // 24 reboot needed first
};

} // namespace

extern "C" const char *SzUPDTResultMessageKey(int result) {
    if (result < 0 || result >= UPDT_RESULT_COUNT) return nullptr;
    return kResultMessageKeys[result];
}
