// The device paths of the running md arrays.
#define VEXASDK_MODULE "raid_path_enum"
#include "vexasdk_internal.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <memory>
#include <new>
#include <syslog.h>

namespace vexasdk {

// An empty text counts as not running, the same as the two stopped states.
bool IsRunningState(std::string_view state) { return !state.empty() && state != "inactive" && state != "clear"; }

} // namespace vexasdk

// *ppsl must already be an allocated list, and the paths are appended after the items it already
// holds. Returns the count appended, or -1; after a failed push, the paths pushed before it stay
// in the list.
extern "C" int RAIDPathEnum(SzList **ppsl) {
    using namespace vexasdk;
    if (!ppsl || !*ppsl) {
        VEXASDK_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(kSysBlock), ::closedir);
        if (!dir) {
            VEXASDK_ERR(ERR_OPEN_FAILED);
            VLIBSyslog(LOG_ERR, "%s(%d): cannot read %s: %m", __func__, __LINE__, kSysBlock);
            return -1;
        }
        std::vector<unsigned> numbers;
        while (struct dirent *entry = ::readdir(dir.get())) {
            std::string_view name = entry->d_name;
            if (!IsMdName(name)) continue;
            // A stopped array keeps its directory for a while; only running
            // ones count.
            auto state = ReadAttr(std::string(kSysBlock) + "/" + entry->d_name + "/md/array_state", true);
            // The read is quiet, so an array whose state cannot be read is skipped without
            // touching the error state.
            if (!state || !IsRunningState(*state)) continue;
            unsigned number = 0;
            // IsMdName has already accepted the digits after "md", so they parse: "md10" gives 10.
            std::from_chars(name.data() + 2, name.data() + name.size(), number);
            numbers.push_back(number);
        }
        // Sorting numbers rather than names puts md10 after md6; in text order it would follow
        // md1.
        std::sort(numbers.begin(), numbers.end());
        for (unsigned number : numbers) {
            const std::string path = "/dev/md" + std::to_string(number);
            // The push may replace *ppsl with a larger block, which is why the list is passed by
            // its address.
            if (VLIBSzListPush(ppsl, path.c_str()) < 0) return -1;
        }
        return static_cast<int>(numbers.size());
    } catch (const std::bad_alloc &) {
        VEXASDK_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
