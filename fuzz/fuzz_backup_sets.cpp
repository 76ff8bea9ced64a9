// The backup set reader on arbitrary file contents: the first byte chooses
// the file (network or local sets), the rest is its text, in which control
// bytes other than tab and line feed stand for pieces of a set file (so
// that headers and keys are met often). Reading must
// fail cleanly or give sets with distinct names that can head a section;
// every set written back under its own name must read back as it was, and
// a write that fails must leave the file as it was.
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pieces that the control bytes 0x00 to 0x1F (tab and line feed aside)
// stand for.
std::string Piece(unsigned char c) {
    static const std::string pieces[] = {
        std::string(1, '\0'), "[", "]\n", "\n[", "=\"", "\"\n", "\tbkp_shares", "\tlast_bkp_status", "\tdest_type",
        /* \t */ "", /* \n */ "", "\tserver_type", "\tincrbkp", "\r", "usbbkp", "esatabkp", "-1", "2147483648",
        "#", ";", " ", std::string(BACKUP_SET_NAME_MAX + 1, 'n'), "[]\n", "photo", "]]", "\tunknown", "\tssh=\"10\"\n",
        "\"\"", "=", "\tbkp_apps=\"a=b\"\n", "[photo]\n", "[a]\n",
    };
    return pieces[c];
}

std::string FileText(const uint8_t *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c < 0x20 && c != '\t' && c != '\n') text += Piece(c);
        else text += static_cast<char>(c);
    }
    return text;
}

std::string Read(const char *path) {
    std::string text;
    if (std::FILE *f = std::fopen(path, "re")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

bool Same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool SameSet(const void *x, const void *y, bool net) {
    if (net) {
        const auto *a = static_cast<const VEXANETBKP *>(x);
        const auto *b = static_cast<const VEXANETBKP *>(y);
        return a->lastBkpStatus == b->lastBkpStatus && a->ssh == b->ssh && a->blockBkp == b->blockBkp &&
               a->incrBkp == b->incrBkp && a->serverType == b->serverType && Same(a->szName, b->szName) &&
               Same(a->szServer, b->szServer) && Same(a->szIp, b->szIp) && Same(a->szAuthUser, b->szAuthUser) &&
               Same(a->szServerPass, b->szServerPass) && Same(a->szLastBkpTime, b->szLastBkpTime) &&
               Same(a->szModule, b->szModule) && Same(a->szServerPass2, b->szServerPass2) &&
               Same(a->szShares, b->szShares) && Same(a->szApps, b->szApps);
    }
    const auto *a = static_cast<const VEXALOCALBKP *>(x);
    const auto *b = static_cast<const VEXALOCALBKP *>(y);
    return a->destType == b->destType && a->incrBkp == b->incrBkp && Same(a->szName, b->szName) &&
           Same(a->szDestId, b->szDestId) && Same(a->szDestShare, b->szDestShare) && Same(a->szShares, b->szShares) &&
           Same(a->szApps, b->szApps) && Same(a->szLastBkpTime, b->szLastBkpTime) &&
           Same(a->szLastBkpResult, b->szLastBkpResult);
}

const char *Name(const void *set, bool net) {
    return net ? static_cast<const VEXANETBKP *>(set)->szName : static_cast<const VEXALOCALBKP *>(set)->szName;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const bool net = (data[0] & 1) == 0;
    const int type = net ? BACKUP_TYPE_NETBKP : BACKUP_TYPE_LOCALBKP;
    const char *path = net ? SZF_NETBKP_CONF : SZF_LOCALBKP_CONF;
    const std::string text = FileText(data + 1, size - 1);
    std::FILE *f = std::fopen(path, "we");
    if (!f) std::abort();
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) std::abort();

    void **sets = nullptr;
    const int count = VEXABackupConfGetAll(&sets, type);
    if (count < -1 || (count <= 0 && sets != nullptr) || (count > 0 && sets == nullptr)) std::abort();
    if (count > VEXABackupConfSectionCount(path)) std::abort();
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = Name(sets[i], net);
        if (name.empty() || name.size() > BACKUP_SET_NAME_MAX || name.find_first_of("]\n") != std::string::npos)
            std::abort();
        for (const std::string &other : names) {
            if (other == name) std::abort();
        }
        names.push_back(name);
    }

    for (int i = 0; i < count; ++i) {
        const std::string before = Read(path);
        const int written = net ? VEXANetBkpConfSetOne(Name(sets[i], net), static_cast<VEXANETBKP *>(sets[i]))
                                : VEXALocalBkpConfSetOne(Name(sets[i], net), static_cast<VEXALOCALBKP *>(sets[i]));
        if (written != 0 && (written != -1 || Read(path) != before)) std::abort();
    }
    if (count > 0) {
        void **again = nullptr;
        if (VEXABackupConfGetAll(&again, type) != count) std::abort();
        for (int i = 0; i < count; ++i) {
            if (!SameSet(sets[i], again[i], net)) std::abort();
        }
        VEXABackupConfFreeAll(again, count, type);
    }
    VEXABackupConfFreeAll(sets, count, type);
    return 0;
}
