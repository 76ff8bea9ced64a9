// The section reader on arbitrary file contents: the first line of the
// input names the section, the rest is the file. Reading must never fail
// other than cleanly, and every entry it returns must be a key of that
// section's body.
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string name(input.substr(0, nl));
    const std::string body(input.substr(nl + 1));
    if (name.find('\0') != std::string::npos) return 0;

    static const std::string path = "/tmp/fuzz_section_" + std::to_string(getpid()) + ".conf";
    std::FILE *f = std::fopen(path.c_str(), "we");
    if (!f) std::abort();
    if (std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) std::abort();

    SzHash *psh = PslVLIBSzHashAlloc(0);
    if (!psh) std::abort();
    int n = VLIBFileGetSection(path.c_str(), name.c_str(), &psh);
    if (n < -1 || (n >= 0 && n != psh->nEntry)) std::abort();
    if (n > 0) {
        SzList *keys = PslVLIBSzListAlloc(0);
        if (VLIBSzHashEnumKey(psh, &keys) != n) std::abort();
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = SzVLIBSzListGet(keys, i);
            if (!SzVLIBSzHashGetValue(psh, key) || body.find(key) == std::string::npos) std::abort();
        }
        VLIBSzListFree(keys);
    }
    VLIBSzHashFree(psh);
    return 0;
}
