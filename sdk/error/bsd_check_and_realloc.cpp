// Making sure a caller's growable buffer holds at least a given number of bytes.
#define VEXA_MODULE "bsd_check_and_realloc"
#include "vexa_internal.h"

#include <cerrno>
#include <cstdlib>
#include <syslog.h>

// Grows *ppData to hold at least cbNeed bytes and stores the new size in *pcbAlloc. It never
// shrinks a buffer. It returns 0 on success, or -1 with the error code recorded.
extern "C" int VEXACheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed) {
    // A buffer that is already present must come with a positive recorded size, and a request of
    // zero or fewer bytes is refused.
    if (!ppData || !pcbAlloc || cbNeed <= 0 || (*ppData && *pcbAlloc <= 0)) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!*ppData) {
        // calloc gives a zero-filled buffer of exactly cbNeed bytes: a request of 64 yields 64
        // bytes and *pcbAlloc set to 64.
        void *data = std::calloc(1, static_cast<size_t>(cbNeed));
        if (!data) {
            // errno is saved and put back around VEXA_ERR so that the %m in the log line reports
            // the allocation's own failure.
            const int error = errno;
            VEXA_ERR(ERR_OUT_OF_MEMORY);
            errno = error;
            VLIBSyslog(LOG_ERR, "%s:%d NULL == *ppData, NULL == malloc(%d). errno=%d/%m", VEXA_MODULE,
                       __LINE__, cbNeed, error);
            return -1;
        }
        *ppData = data;
        *pcbAlloc = cbNeed;
        return 0;
    }
    // Enough room is already there, so nothing changes: with *pcbAlloc 100 and cbNeed 80, the call
    // returns 0 and the size stays 100.
    if (*pcbAlloc >= cbNeed) return 0;
    // Unlike the calloc path, the bytes gained by growing are not zeroed.
    void *data = std::realloc(*ppData, static_cast<size_t>(cbNeed));
    if (!data) {
        const int error = errno;
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        errno = error;
        VLIBSyslog(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%d] > *pcbAlloc=[%d]. errno=%d/%m",
                   VEXA_MODULE, __LINE__, cbNeed, *pcbAlloc, error);
        // When growing fails, the old buffer is freed and both outputs are cleared, so the caller
        // keeps no pointer or size to memory that is gone; its contents are lost.
        std::free(*ppData);
        *ppData = nullptr;
        *pcbAlloc = 0;
        return -1;
    }
    *ppData = data;
    *pcbAlloc = cbNeed;
    return 0;
}
