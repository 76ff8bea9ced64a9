// A group record from a group line of exactly four fields.
#define VEXA_MODULE "group_db_unpack"
#include "account/account_internal.h"

using namespace vexa::account;

// Builds the group through VEXAGroupAlloc2 from the first field as name, the third as identifier
// and the comma-separated fourth as members. The second field is not read.
extern "C" int VEXAGroupDBUnpack(const char *line, VEXAGROUP **ppGroup) try {
    if (!line || !ppGroup) return ACC_FAIL(ERR_BAD_PARAMETERS);
    const std::vector<std::string_view> fields = SplitFields(line);
    // A line with any count of fields other than four, or with an empty name, is rejected as
    // ERR_BAD_FORMAT.
    if (fields.size() != 4 || fields[0].empty()) return ACC_FAIL(ERR_BAD_FORMAT);
    std::vector<std::string> members;
    if (!fields[3].empty()) {
        for (std::string_view member : SplitFields(fields[3], ',')) members.emplace_back(member);
    }
    // pointers refers into members, so members must outlive the VEXAGroupAlloc2 call. The list
    // ends with a null entry.
    std::vector<const char *> pointers;
    for (const std::string &member : members) pointers.push_back(member.c_str());
    pointers.push_back(nullptr);
    return VEXAGroupAlloc2(ppGroup, std::string(fields[0]).c_str(),
                           static_cast<int>(LeadingNumber(fields[2])), pointers.data());
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
