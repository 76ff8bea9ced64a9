// Keys and small values of the account databases: upper-cased names,
// identifier keys, 4-byte big-endian numbers and text records.
#define VEXA_MODULE "account_keys"
#include "account_internal.h"

#include <cstdio>

namespace vexa::account {

// Builds the keys and small values of the account databases: upper-cased name keys, zero-padded
// identifier keys, 4-byte big-endian numbers and terminated text records. The getters and setters
// here are pairs, so a value written by one reads back unchanged through the other.
int UpperKey(const char *name, char *out, int cbOut) {
    if (!name || !out || cbOut <= 0) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const int length = VLIBUnicodeUTF8StrUpper(name, out, cbOut);
    if (length < 0) return -1;
    // A result of cbOut bytes or more leaves no room for the terminator.
    if (length >= cbOut) return ACC_FAIL(ERR_BUFFER_TOO_SMALL);
    if (length == 0 && *name) return ACC_FAIL(ERR_FAILED);
    // The length counts the terminator: "bob" gives 3, so 4 is returned.
    return length + 1;
}

std::string IdKey(long long id) {
    char key[32];
    // Pads to six digits: 42 gives "000042"; wider numbers keep all their digits.
    std::snprintf(key, sizeof(key), "%06lld", id);
    return key;
}

int SetInt32(VEXABDb *db, const char *key, int cbKey, int32_t value) {
    unsigned char bytes[4];
    StoreBE32(bytes, static_cast<uint32_t>(value));
    return VEXABDbSet(db, key, cbKey, bytes, sizeof(bytes));
}

int GetInt32(VEXABDb *db, const char *key, int cbKey, int32_t *value) {
    void *buffer = nullptr;
    int cb = 0;
    const int result = VEXABDbGet(db, key, cbKey, &buffer, &cb);
    UniqueMalloc<void> owner(buffer);
    if (result != 0) return -1;
    if (cb != 4) return ACC_FAIL(ERR_BAD_FORMAT);
    *value = static_cast<int32_t>(LoadBE32(buffer));
    return 0;
}

int GetText(VEXABDb *db, const char *key, int cbKey, std::string *text) {
    void *buffer = nullptr;
    int cb = 0;
    const int result = VEXABDbGet(db, key, cbKey, &buffer, &cb);
    UniqueMalloc<void> owner(buffer);
    if (result != 0) return -1;
    const char *bytes = static_cast<const char *>(buffer);
    // When cb is 0 the buffer may be null, so the text is taken as empty.
    const void *zero = cb > 0 ? std::memchr(bytes, 0, static_cast<size_t>(cb)) : nullptr;
    text->assign(bytes ? bytes : "",
                 zero ? static_cast<size_t>(static_cast<const char *>(zero) - bytes)
                      : static_cast<size_t>(cb));
    return 0;
}

int SetText(VEXABDb *db, const char *key, int cbKey, std::string_view text) {
    std::string value(text);
    // The copy adds the terminator that a string_view may lack, and the size limit keeps size + 1
    // within an int.
    if (value.size() >= INT32_MAX) return ACC_FAIL(ERR_BAD_PARAMETERS);
    return VEXABDbSet(db, key, cbKey, value.c_str(), static_cast<int>(value.size()) + 1);
}

int KeyExists(VEXABDb *db, const char *key, int cbKey) {
    std::string ignored;
    if (GetText(db, key, cbKey, &ignored) == 0) return 1;
    // Relies on GetText leaving the store's error code when the read fails.
    return VLIBErrGet() == ERR_NOT_FOUND ? 0 : -1;
}

int PushUnique(SzList **ppsl, const char *name) {
    if (VLIBSzListFind(*ppsl, name) >= 0) return 0;
    // 1 means added and 0 already present.
    return VLIBSzListPush(ppsl, name) < 0 ? -1 : 1;
}

} // namespace vexa::account
