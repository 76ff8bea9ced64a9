// The photo application of new builds writes its thumbnails into the
// "@eaDir" directories that older builds created for one service alone.
#include "migrate/data_upgrade.h"
#include "updater.h"

#include <cstdlib>

namespace {

// find hands each directory to chmod as one argument of its own: "{}" is
// the whole argument, so no quotes around it (quoted, chmod would be given
// a name with the quotes in it and change nothing).
constexpr const char *kCommand =
    "/usr/bin/find /var/services/photo/ -type d -name @eaDir -exec /bin/chmod -R 777 {} \\;";

} // namespace

extern "C" void UPDTFixPhotoFolderPermissions(void) {
    int status = std::system(kCommand);
    (void)status;
}
