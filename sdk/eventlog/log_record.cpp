// An event record: its 24-byte header and six texts, the program that
// writes it and the user it acts for.
#define VEXA_MODULE "log_record"
#include "eventlog_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vexa::eventlog {

bool BuildRecord(uint16_t level, uint32_t time, uint32_t event, const std::string_view (&texts)[6],
                 std::string *record) {
    size_t total = kRecordHeader;
    for (const std::string_view &text : texts) total += text.size();
    if (total > VEXALOG_MAX_RECORD) return false;
    unsigned char header[kRecordHeader] = {};
    Put16(header + 0, static_cast<uint32_t>(total));
    Put16(header + 2, level);
    Put32(header + 4, time);
    Put16(header + 8, static_cast<uint32_t>(texts[0].size()));
    Put16(header + 10, static_cast<uint32_t>(texts[1].size()));
    Put32(header + 12, event);
    for (int i = 2; i < 6; ++i) Put16(header + 16 + 2 * (i - 2), static_cast<uint32_t>(texts[i].size()));
    record->assign(reinterpret_cast<const char *>(header), sizeof header);
    for (const std::string_view &text : texts) record->append(text);
    return true;
}

std::string ProgramShortName() {
    // The first word of the command line, after its last "/".
    std::string_view name(program_invocation_name ? program_invocation_name : "");
    name = name.substr(0, name.find(' '));
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return std::string(name);
}

std::string ActingUserName() {
    std::string name;
    if (const char *user = std::getenv("USERNAME")) {
        name = user;
    } else {
        // The account of the effective user identifier; none leaves the
        // name empty.
        VEXAUSER *account = nullptr;
        if (VEXAUserGetByUid(static_cast<int>(geteuid()), &account) == 0 && account) {
            if (account->szName) name = account->szName;
        }
        std::free(account);
    }
    if (name == "root") name = "admin";
    return name;
}

} // namespace vexa::eventlog
