// The MTU of "eth0" during an update: jumbo frames are turned off while
// the flash is written and turned back on at the very end.
#include "updater.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

constexpr const char *kInterface = "eth0";
constexpr int kUpdateMtu = 1500;
constexpr const char *kUpdateMtuText = "1500";

// The recorded MTU as a number: a whole decimal number, blanks around it
// allowed (the settings pages have written "9000 "). False for anything
// else, which no restore could apply.
bool RecordedMtu(std::string_view text, int *mtu) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    const char *end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, *mtu, 10);
    return error == std::errc() && next == end && *mtu > 0;
}

} // namespace

extern "C" void UPDTEth0MtuLower(void) {
    gUpdate.szSavedEth0Mtu[0] = '\0';
    char support[8];
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO_DEFS, "supportMTU", support, sizeof support, 0) <= 0 ||
        strcasecmp(support, "yes") != 0)
        return;
    if (VLIBFileGetKeyValue(SZF_VEXA_INFO, "eth0_mtu", gUpdate.szSavedEth0Mtu, sizeof gUpdate.szSavedEth0Mtu, 0) <=
        0) {
        gUpdate.szSavedEth0Mtu[0] = '\0';
        return;
    }
    if (std::strcmp(gUpdate.szSavedEth0Mtu, kUpdateMtuText) == 0) return;
    // Only an MTU that can be set back is lowered, and it is kept in the
    // form the restore applies.
    int mtu = 0;
    if (!RecordedMtu(gUpdate.szSavedEth0Mtu, &mtu) || mtu == kUpdateMtu) return;
    std::snprintf(gUpdate.szSavedEth0Mtu, sizeof gUpdate.szSavedEth0Mtu, "%d", mtu);
    if (VEXANetSetMTUEth(kUpdateMtuText, kInterface) == 0) gUpdate.fMtuLowered = true;
}

extern "C" void UPDTEth0MtuRestore(void) {
    if (!gUpdate.fMtuLowered) return;
    // Nothing more can be done about a failure at the end of the update;
    // the interface then keeps the safe MTU.
    VEXANetSetMTUEth(gUpdate.szSavedEth0Mtu, kInterface);
    gUpdate.fMtuLowered = false;
}
