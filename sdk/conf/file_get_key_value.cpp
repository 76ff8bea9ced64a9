// Reading the value of a key from a settings file.
#define VEXA_MODULE "file_get_key_value"
#include "file_internal.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

extern "C" int VLIBFileGetKeyValue(const char *path, const char *key, char *value,
                                   int cbValue, int flags) {
    if (!path || !key || flags < 0 || cbValue < 0 || (!value && cbValue != 0)) {
        return KV_FAIL(ERR_BAD_PARAMETERS);
    }
    try {
        const vexa::UniqueFd file = vexa::OpenFile(path, O_RDONLY);
        if (!file) return KV_FAIL(ERR_OPEN_FAILED);

        // The first line of the key decides; with OP_FIND_LAST the last one
        // that has a value. A line without a value counts as absent.
        std::string found;
        bool hasValue = false;
        const std::string_view wantedKey(key);
        vexa::LineReader reader(file.get());
        vexa::KeyLine parsed;
        std::string_view line;
        while (reader.Next(&line)) {
            if (!vexa::LineKeyMatches(line, wantedKey, &parsed)) continue;
            if (parsed.hasValue) {
                found.assign(parsed.value);
                hasValue = true;
            }
            if (!(flags & OP_FIND_LAST)) break;
        }
        if (reader.Error()) return KV_FAIL(reader.Error());
        if (!hasValue) {
            VEXA_ERR(ERR_NOT_FOUND);
            return 0;
        }
        // The value goes out as a C string: a NUL byte inside would cut it.
        if (found.find('\0') != std::string::npos || found.size() >= INT_MAX) {
            return KV_FAIL(ERR_BAD_FORMAT);
        }
        const int cb = static_cast<int>(found.size()) + 1;
        if (value) {
            if (cb > cbValue) return KV_FAIL(ERR_BUFFER_TOO_SMALL);
            std::memcpy(value, found.c_str(), static_cast<size_t>(cb));
        }
        return cb;
    } catch (const std::bad_alloc &) {
        return KV_FAIL(ERR_OUT_OF_MEMORY);
    } catch (...) {
        return KV_FAIL(ERR_FAILED);
    }
}
