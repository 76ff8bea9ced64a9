// The message file "/tmp/update.message": one extra text for the user, read
// by the web interface together with the result code.
#include "updater.h"

extern "C" int UPDTMessageSet(const char *text) {
    return VLIBFileSetKeyValue(SZF_UPDATE_MESSAGE, "extramsg", text, SZ_FMT_KEY_QUOTED_VALUE) < 0 ? -1 : 0;
}
