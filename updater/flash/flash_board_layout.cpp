// The flash driver's requests carry the size of their argument in the
// request number; on the board, a 32-bit PowerPC, the alternate flash's
// partition request passes a 4-byte pointer. The records themselves have
// the same bytes on every host (flash.h); the board's build
// (scripts/check-powerpc.sh) also checks the pointer-sized argument.
#include "flash/flash.h"

namespace {

constexpr unsigned long RequestSize(unsigned long request) { return (request >> 16) & 0x3FFF; }

} // namespace

static_assert(RequestSize(MTD_REQ_MEMGETINFO) == MTD_INFO_SIZE, "struct mtd_info_user is 32 bytes");
static_assert(RequestSize(MTD_REQ_MEMERASE) == 8 && RequestSize(MTD_REQ_MEMLOCK) == 8 &&
                  RequestSize(MTD_REQ_MEMUNLOCK) == 8,
              "an erase range is two 32-bit words");
static_assert(RequestSize(MTD_REQ_RESIZE) == sizeof(MtdPartitionRange), "the resize request takes a range");
static_assert(RequestSize(MTD_REQ_FIS_ENTRY) == sizeof(FisEntryUpdate), "the entry request takes an entry update");
static_assert(RequestSize(MTD_REQ_MSYS_FORMAT) == sizeof(uint32_t), "the format request takes a unit count");

#if __SIZEOF_POINTER__ == 4
static_assert(RequestSize(MTD_REQ_MSYS_PARTITION) == sizeof(uint32_t *),
              "the partition request passes a pointer to the unit counts");
static_assert(RequestSize(MTD_REQ_MSYS_PART_TABLE) == sizeof(uint32_t *),
              "the table request passes a pointer to the pairs");
#endif
