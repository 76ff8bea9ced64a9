// Whether this model supports RAID, from the factory settings.
#define VEXA_MODULE "conf_support_raid"
#include "vexa_internal.h"

#include <strings.h>

namespace {
// -1 until the first call has read the factory settings.
int gSupportRaid = -1;
} // namespace

extern "C" {

int VEXASupportRAID(void) {
    if (gSupportRaid < 0) {
        // "yes" and its terminator fit; anything longer is not "yes".
        char value[5] = "";
        int found = VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "supportraid", value, sizeof value, 0);
        gSupportRaid = found > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
    }
    return gSupportRaid;
}

} // extern "C"
