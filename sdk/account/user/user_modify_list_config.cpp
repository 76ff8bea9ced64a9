// Renaming users in a comma-separated list of names (a share's user
// lists): each name the rename map holds, in any letter case, becomes its
// new name; group entries ("@name") and other names stay as they are.
#define VEXA_MODULE "user_modify_list_config"
#include "account/account_internal.h"

using namespace vexa::account;

extern "C" int VEXAUserModifyListConfig(const char *list, char **ppOut, int *pcbOut,
                                        const SzHash *pshRename) try {
    if (!list || !ppOut || !pcbOut || !pshRename) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const std::string_view text(list);
    const auto unchanged = [&] {
        *ppOut = const_cast<char *>(list);
        *pcbOut = static_cast<int>(text.size()) + 1;
        return 0;
    };
    std::vector<std::string_view> items = SplitFields(text, ',');
    std::vector<std::string> output;
    bool replaced = false;
    char key[kUserKeySize + 1];
    for (std::string_view item : items) {
        if (item.empty()) continue;
        const std::string name(item);
        const char *renamed = nullptr;
        if (name[0] != '@') {
            if (UpperKey(name.c_str(), key, sizeof(key)) < 0) return -1;
            renamed = SzVLIBSzHashGetValue(pshRename, key);
        }
        replaced = replaced || renamed;
        output.emplace_back(renamed ? renamed : name);
    }
    if (!replaced) return unchanged();
    std::string joined;
    for (const std::string &name : output) {
        if (!joined.empty()) joined += ',';
        joined += name;
    }
    void *buffer = nullptr;
    int cbBuffer = 0;
    if (VEXACheckAndRealloc(&buffer, &cbBuffer, static_cast<int>(joined.size()) + 1) != 0) return -1;
    std::memcpy(buffer, joined.c_str(), joined.size() + 1);
    *ppOut = static_cast<char *>(buffer);
    *pcbOut = static_cast<int>(joined.size()) + 1;
    return 1;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
