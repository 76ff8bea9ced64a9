// Writing a map as the key lines of a section, in bucket order.
#define VEXA_MODULE "hash_file_hash2file"
#include "file_internal.h"

namespace vexa {

int HashToLines(const SzHash *psh, const LineFormat &format, std::string *out) {
    std::string lines;
    for (int bucket = 0; bucket < psh->nBucket; ++bucket) {
        const char *key = SzVLIBSzHashBucketKey(psh, bucket);
        if (!key) continue; // empty bucket or removed entry
        const char *value = SzVLIBSzHashBucketValue(psh, bucket);
        if (!value) value = "";
        // An entry is one line: a line feed inside would split it and
        // smuggle lines of its own into the file.
        if (!FitsOneLine(key) || !FitsOneLine(value)) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        format.Append(&lines, key, value);
    }
    out->append(lines);
    return 0;
}

} // namespace vexa
