// Taking a passwd line (7 fields) into a user record, or a shadow line
// (9 fields) into its fields.
#define VEXA_MODULE "user_db_unpack"
#include "account/account_internal.h"

using namespace vexa::account;

// Unpacks a line already split into fields. With nField 7 it builds a user record. With nField 9
// it only collects the fields. When ppsl is given, every field is pushed onto that list for either
// count. It returns 0 for a shadow line, the result of VEXAUserAlloc for a passwd line, and -1 on
// failure.
extern "C" int VEXAUserDBUnpack(const char *line, int nField, VEXAUSER **ppUser, SzList **ppsl) try {
    if (!line || (nField != 7 && nField != 9) || (nField == 7 && !ppUser) ||
        (nField == 9 && !ppsl)) {
        return ACC_FAIL(ERR_BAD_PARAMETERS);
    }
    const std::vector<std::string_view> fields = SplitFields(line);
    if (static_cast<int>(fields.size()) != nField) return ACC_FAIL(ERR_BAD_FORMAT);
    if (ppsl) {
        // A null *ppsl is allocated here; an existing list is appended to instead.
        if (!*ppsl && !(*ppsl = PslVLIBSzListAlloc(0))) return -1;
        for (std::string_view field : fields) {
            if (VLIBSzListPush(ppsl, std::string(field).c_str()) < 0) return -1;
        }
    }
    // A shadow line needs only its fields, so no user record is built.
    if (nField == 9) return 0;
    if (fields[0].empty()) return ACC_FAIL(ERR_USER_NAME_INVALID);
    // The buffer holds the field's length plus a terminator, and that size is passed to the
    // decoder as its bound.
    std::string desc(fields[4].size() + 1, '\0');
    if (VLIBStrDecodeColon(std::string(fields[4]).c_str(), desc.data(),
                           static_cast<int>(desc.size())) < 0) {
        return -1;
    }
    // Fields 2 and 3 become uid and gid through LeadingNumber, and field 1 is not passed on.
    return VEXAUserAlloc(ppUser, std::string(fields[0]).c_str(), nullptr,
                         static_cast<int>(LeadingNumber(fields[2])),
                         static_cast<int>(LeadingNumber(fields[3])), desc.c_str(),
                         std::string(fields[5]).c_str(), std::string(fields[6]).c_str(), 0,
                         nullptr, 0);
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
