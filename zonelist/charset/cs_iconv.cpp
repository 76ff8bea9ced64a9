// Conversion descriptors between two registered sets: a direct operation
// (copy, or one set's pull or push when the other side is UCS-2), or a
// pull into UCS-2 followed by a push out of it.
#include "charset_internal.h"

#include <cstdlib>
#include <strings.h>

// When direct is set, it alone converts. Otherwise text is pulled into UCS-2 and then pushed out.
// The state pointers stay null from calloc, because nothing here assigns them.
struct CsIconv {
    CharsetConvertFn direct;
    void *directState;
    CharsetConvertFn pull, push;
    void *pullState, *pushState;
    char *fromName, *toName;
};

namespace zonelist {

namespace {

void FreeDescriptor(CsIconv *cd) {
    std::free(cd->fromName);
    std::free(cd->toName);
    std::free(cd);
}

} // namespace

} // namespace zonelist

using namespace zonelist;

// Names are compared without regard to case. Both sets must be registered with a pull and a push,
// unless the two names are equal.
cs_iconv_t cs_iconv_open(const char *tocode, const char *fromcode) {
    RegisterBuiltinCharsets();
    if (!tocode || !fromcode) {
        errno = EINVAL;
        return kCsIconvFailed;
    }
    auto *cd = static_cast<CsIconv *>(std::calloc(1, sizeof(CsIconv)));
    if (!cd) {
        errno = ENOMEM;
        return kCsIconvFailed;
    }
    cd->fromName = strdup(fromcode);
    cd->toName = strdup(tocode);
    if (!cd->fromName || !cd->toName) {
        FreeDescriptor(cd);
        errno = ENOMEM;
        return kCsIconvFailed;
    }
    // Equal names, including UCS-2 to UCS-2, give a plain copy that needs no registered set.
    if (strcasecmp(tocode, fromcode) == 0) {
        cd->direct = CopyConvert;
        return cd;
    }
    CharsetOps *from = cs_find(fromcode);
    CharsetOps *to = cs_find(tocode);
    cd->pull = from ? from->pull : nullptr;
    cd->push = to ? to->push : nullptr;
    if (!cd->pull || !cd->push) {
        FreeDescriptor(cd);
        errno = EINVAL;
        return kCsIconvFailed;
    }
    // When one side is UCS-2, only the other set's function is needed, so that function becomes
    // direct.
    if (strcasecmp(fromcode, "UCS-2") == 0) {
        cd->direct = cd->push;
        cd->directState = cd->pushState;
    } else if (strcasecmp(tocode, "UCS-2") == 0) {
        cd->direct = cd->pull;
        cd->directState = cd->pullState;
    }
    return cd;
}

ssize_t cs_iconv(cs_iconv_t cd, char **inbuf, size_t *inleft, char **outbuf, size_t *outleft) {
    if (!cd || cd == kCsIconvFailed || !inbuf || !inleft || !outbuf || !outleft) {
        errno = EINVAL;
        return -1;
    }
    if (cd->direct) return cd->direct(cd->directState, inbuf, inleft, outbuf, outleft);
    alignas(ucs2_t) char buffer[kIconvBufferSize];
    while (*inleft > 0) {
        char *pulled = buffer;
        size_t space = sizeof buffer;
        // E2BIG from the pull is expected whenever the intermediate buffer fills. The loop pushes
        // what was pulled and then pulls again.
        if (cd->pull(cd->pullState, inbuf, inleft, &pulled, &space) == static_cast<ssize_t>(-1) && errno != E2BIG)
            return -1;
        char *pending = buffer;
        size_t pendingLength = sizeof buffer - space;
        // A pull that made no progress with an empty buffer cannot go on.
        if (pendingLength == 0) {
            errno = E2BIG;
            return -1;
        }
        // If the push fails, *inbuf has already moved past input that was pulled into the buffer.
        if (cd->push(cd->pushState, &pending, &pendingLength, outbuf, outleft) == static_cast<ssize_t>(-1)) return -1;
    }
    return 0;
}

int cs_iconv_close(cs_iconv_t cd) {
    if (cd && cd != kCsIconvFailed) FreeDescriptor(cd);
    return 0;
}
