// The sales region a unit's serial number tells: units for one region
// carry "M" as the fifth character of their serial number.
#define VEXA_MODULE "external_get_serial_region"
#include "vexa_internal.h"

#include <cstdio>
#include <syslog.h>

namespace {
constexpr int kRegionCharacter = 4; // the fifth character
} // namespace

extern "C" int VEXAGetSerialRegion(char *szRegion, int cbRegion) {
    if (!szRegion || cbRegion < 2) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    szRegion[0] = '\0';
    char serial[SERIAL_NUMBER_MAX + 1] = "";
    if (VEXAGetSerialNumber(serial, sizeof serial) != 0) {
        VLIBSyslog(LOG_ERR, "%s:%d Failed to get serial number from flash.", VEXA_MODULE, __LINE__);
        return -1;
    }
    if (serial[kRegionCharacter] != '\0' && serial[kRegionCharacter] == SZ_REGION_M[0])
        std::snprintf(szRegion, static_cast<size_t>(cbRegion), "%s", SZ_REGION_M);
    return 0;
}
