// The registry of character sets: a list searched by name without regard
// to case; the built-in sets are registered once, on the first descriptor.
#include "charset_internal.h"

#include <initializer_list>
#include <strings.h>

namespace zonelist {

namespace {

CharsetOps *gRegistry = nullptr;
bool gBuiltinsRegistered = false;

} // namespace

void RegisterBuiltinCharsets() {
    if (gBuiltinsRegistered) return;
    gBuiltinsRegistered = true;
    for (CharsetOps *ops : {&gCharsetUcs2, &gCharsetAscii, &gCharsetUtf8, &gCharsetUtf8Mac, &gCharsetMacRoman})
        cs_register(ops);
    for (size_t i = 0; i < gCodepageCharsetCount; ++i) cs_register(gCodepageCharsets[i]);
}

} // namespace zonelist

using namespace zonelist;

int cs_register(CharsetOps *ops) {
    if (!ops || !ops->name) return -1;
    if (cs_find(ops->name)) {
        log_entry(kLogDebug, 0, "Duplicate charset %s, not registering", ops->name);
        return -2;
    }
    ops->prev = nullptr;
    ops->next = gRegistry;
    if (gRegistry) gRegistry->prev = ops;
    gRegistry = ops;
    return 0;
}

CharsetOps *cs_find(const char *name) {
    if (!name) return nullptr;
    for (CharsetOps *ops = gRegistry; ops; ops = ops->next)
        if (strcasecmp(ops->name, name) == 0) return ops;
    return nullptr;
}
