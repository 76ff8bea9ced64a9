// The message file "/tmp/update.message": one extra text for the user, read
// by the web interface together with the result code. "/tmp" is everyone's:
// the file is first made sure to be a regular file of our own, 0644
// (conf/file_fixed.h), and then rewritten as a settings file, which never
// follows a link.
#include "updater.h"

#include "conf/file_fixed.h"

#include <cerrno>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

extern "C" int UPDTMessageSet(const char *text) {
    if (!text) return -1;
    const int fd = vexa::FixedFileOpen(SZF_UPDATE_MESSAGE, O_RDWR, 0644);
    if (fd < 0 || close(fd) != 0 ||
        VLIBFileSetKeyValue(SZF_UPDATE_MESSAGE, "extramsg", text, SZ_FMT_KEY_QUOTED_VALUE) < 0) {
        VLIBSyslog(LOG_ERR, "UPDTMessageSet(%d): message not written, errno %d", __LINE__, errno);
        return -1;
    }
    return 0;
}
