// The slot table: 25 numbered slots naming the character sets in use, the
// descriptors between each slot and UCS-2, and the set cached per slot.
// Slots 2 (CH_MAC) and 3 (CH_UNIX) take their names from the environment on
// their first query; "LOCALE" stands for the codeset of the process locale.
#include "charset_internal.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <strings.h>

namespace zonelist {

namespace {

// Slots 2 and 3 have no fixed name; cs_name_of fills them in from the environment. The entries
// from index 6 onward are used as given.
constexpr const char *kDefaultNames[MAX_CHARSETS] = {
    "UCS-2", "UTF8", nullptr, nullptr, "UTF8-MAC", "MAC_ROMAN",
    "enu", "fre", "ger", "ita", "spn", "cht", "chs", "jpn", "krn", "ptb", "rus",
    "dan", "nor", "sve", "nld", "plk", "ptg", "hun", "trk",
};

constexpr size_t kNameBufferSize = 128;

// cs_add searches the slots from 0 up to this index, and the next slot it adds takes the index
// after it.
charset_t gHighestSlot = MAX_CHARSETS - 1;
char *gAddedNames[MAX_CHARSETS] = {};
bool gNameBuffersCleared = false;
char gMacName[kNameBufferSize];
char gUnixName[kNameBufferSize];
bool gConversionsOpen = false;
cs_iconv_t gDescriptors[MAX_CHARSETS][MAX_CHARSETS] = {};
CharsetOps *gSlotCharsets[MAX_CHARSETS] = {};

// Names longer than 127 bytes are cut short, and the result is always terminated.
void CopyName(char *buffer, const char *name) {
    std::strncpy(buffer, name, kNameBufferSize - 1);
    buffer[kNameBufferSize - 1] = '\0';
}

// The variable is read only while the buffer is empty, so the first query fixes the name for the
// rest of the process.
const char *EnvironmentName(char *buffer, const char *variable, const char *fallback) {
    if (!buffer[0]) {
        const char *value = std::getenv(variable);
        CopyName(buffer, value ? value : fallback);
    }
    return buffer;
}

// Opens slot -> UCS-2 and, but for slot 0, UCS-2 -> slot; false when
// either could not be opened (the descriptor stays empty).
bool OpenSlot(charset_t ch) {
    // Opens slot to UCS-2 for every slot, and UCS-2 to slot for every slot except slot 0, which is
    // CH_UCS2. For slot 0 the first descriptor is a copy. The cached set is recorded even when
    // opening fails, and is null for an unregistered name.
    const char *name = cs_name_of(ch);
    bool ok = true;
    cs_iconv_t cd = cs_iconv_open("UCS-2", name);
    if (cd == kCsIconvFailed) {
        log_entry(kLogError, 0, "Required conversion from %s to %s not supported", name, "UCS-2");
        ok = false;
    } else {
        gDescriptors[ch][CH_UCS2] = cd;
    }
    if (ch != CH_UCS2) {
        cd = cs_iconv_open(name, "UCS-2");
        if (cd == kCsIconvFailed) {
            log_entry(kLogError, 0, "Required conversion from %s to %s not supported", "UCS-2", name);
            ok = false;
        } else {
            gDescriptors[CH_UCS2][ch] = cd;
        }
    }
    gSlotCharsets[ch] = cs_find(name);
    return ok;
}

} // namespace

// Runs once only; a slot that failed to open stays without descriptors.
void InitConversions() {
    if (gConversionsOpen) return;
    gConversionsOpen = true;
    for (charset_t ch = 0; ch < MAX_CHARSETS; ++ch) OpenSlot(ch);
}

cs_iconv_t SlotDescriptor(charset_t from, charset_t to) {
    // An index out of range, or a pair that was never opened, gives null, which callers report as
    // EINVAL.
    if (from < 0 || from >= MAX_CHARSETS || to < 0 || to >= MAX_CHARSETS) return nullptr;
    return gDescriptors[from][to];
}

CharsetOps *SlotCharset(charset_t ch) {
    if (ch < 0 || ch >= MAX_CHARSETS) return nullptr;
    return gSlotCharsets[ch];
}

} // namespace zonelist

using namespace zonelist;

const char *cs_name_of(charset_t ch) {
    // The two name buffers are cleared once, before EnvironmentName first tests them for
    // emptiness.
    if (!gNameBuffersCleared) {
        std::memset(gMacName, 0, sizeof gMacName);
        std::memset(gUnixName, 0, sizeof gUnixName);
        gNameBuffersCleared = true;
    }
    const char *name = nullptr;
    if (ch == CH_UNIX) name = EnvironmentName(gUnixName, "ATALK_UNIX_CHARSET", "LOCALE");
    else if (ch == CH_MAC) name = EnvironmentName(gMacName, "ATALK_MAC_CHARSET", "MAC_ROMAN");
    else if (ch >= 0 && ch < MAX_CHARSETS) name = kDefaultNames[ch];
    // A slot with no default name falls back to the name cs_add stored for it.
    if (!name && ch >= 0 && ch < MAX_CHARSETS) name = gAddedNames[ch];

    // "LOCALE" resolves to the locale's codeset when a UCS-2 descriptor to that codeset opens, and
    // to ASCII otherwise. Only CH_UNIX stores the result, so for other slots this lookup repeats
    // on every call.
    if (name && strcasecmp(name, "LOCALE") == 0) {
        std::setlocale(LC_ALL, "");
        const char *codeset = nl_langinfo(CODESET);
        cs_iconv_t cd = cs_iconv_open(codeset, "UCS-2");
        if (cd == kCsIconvFailed) {
            log_entry(kLogDebug, 0, "Locale charset '%s' unsupported, using ASCII instead", codeset);
            name = "ASCII";
        } else {
            cs_iconv_close(cd);
            name = codeset;
        }
        if (ch == CH_UNIX) {
            CopyName(gUnixName, name);
            name = gUnixName;
        }
    }
    // A missing or empty name is reported as ASCII.
    if (!name || !*name) return "ASCII";
    return name;
}

charset_t cs_add(const char *name) {
    InitConversions();
    if (!name) return -1;
    // A name already held by a slot returns that slot without being added again.
    for (charset_t ch = 0; ch <= gHighestSlot; ++ch)
        if (strcasecmp(name, cs_name_of(ch)) == 0) return ch;
    const charset_t next = gHighestSlot + 1;
    if (next >= MAX_CHARSETS) {
        log_entry(kLogDebug, 0, "Adding charset %s failed, too many charsets (max. %u allowed)", name,
                  static_cast<unsigned>(MAX_CHARSETS));
        return -1;
    }
    gAddedNames[next] = strdup(name);
    if (!gAddedNames[next]) return -1;
    // If a descriptor fails to open, the stored name is freed and gHighestSlot is left unchanged.
    if (!OpenSlot(next)) {
        std::free(gAddedNames[next]);
        gAddedNames[next] = nullptr;
        return -1;
    }
    gHighestSlot = next;
    return next;
}
