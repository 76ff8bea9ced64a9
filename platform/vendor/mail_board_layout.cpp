// The system mail settings record on the board, a 32-bit PowerPC: twelve
// text pointers, 48 bytes, the sender 28 bytes in. Programs built for the
// board read those offsets; a 64-bit host doubles them. The board's build
// (scripts/check-powerpc.sh) checks the 32-bit layout.
#include "vexa_mail.h"

#include <cstddef>

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(VEXAMAILINFO) == 48, "the mail settings record is 48 bytes on the board");
static_assert(offsetof(VEXAMAILINFO, szServer) == 0, "the SMTP server is the first field");
static_assert(offsetof(VEXAMAILINFO, szSender) == 28, "the sender is 28 bytes in on the board");
#endif
