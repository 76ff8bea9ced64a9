// The tuning table: what each array and disk is tuned to, from the array's
// level, member count and chunk size (the README shows the table).
//
// Sizes are in KiB; the stripe cache counts 4 KiB pages per member, so its
// memory is stripe_cache_size x 4 KiB x members.
#define VEXASDK_MODULE "tuning_table"
#include "vexasdk_internal.h"

#include <algorithm>

namespace vexasdk {

namespace {

// The stripe cache holds 32 rows of chunks, so that parity RAID gathers
// whole stripes before it computes parity (8 x chunk pages: 64 KiB chunks
// give 512); at least 1024 (the kernel's 256 stalls sequential writes),
// and at most 32 MiB of memory whatever the member count.
constexpr unsigned long kStripeRowsPerChunkKib = 8;
constexpr unsigned long kStripeCacheMin = 1024;
constexpr unsigned long kStripeCacheMemoryPages = 8192; // 32 MiB of 4 KiB pages
constexpr unsigned long kStripeCacheKernelMin = 17;

// The array reads two full stripes ahead (chunk x data disks x 2), so that
// a sequential reader keeps every member busy; 1 MiB at least (also for
// mirrors, whose reads go to one member at a time), 16 MiB at most.
constexpr unsigned long kArrayReadAheadMin = 1024;
constexpr unsigned long kArrayReadAheadMax = 16384;

// A member disk reads two chunks ahead, 512 KiB to 4 MiB.
constexpr unsigned long kMemberReadAheadMin = 512;
constexpr unsigned long kMemberReadAheadMax = 4096;

// Parity RAID sends each disk many small stripe requests: a deeper queue
// lets the elevator merge them into chunk-sized ones. Other levels keep
// the common depth.
constexpr unsigned long kParityNrRequests = 256;
constexpr unsigned long kNrRequests = 128;

// A volume on one partition of a lone disk reads ahead as an array of one.
constexpr unsigned long kLoneDiskReadAhead = 1024;

bool IsParity(const std::string &level) { return level == "raid4" || level == "raid5" || level == "raid6"; }

// Members that carry data in each stripe; 0 for levels that do not stripe.
unsigned long DataDisks(const std::string &level, unsigned long members) {
    if (level == "raid0") return members;
    if (level == "raid4" || level == "raid5") return members > 1 ? members - 1 : 1;
    if (level == "raid6") return members > 2 ? members - 2 : 1;
    if (level == "raid10") return std::max(1ul, members / 2);
    return 0; // linear, raid1 and anything else
}

unsigned long PageRounded(unsigned long kib) { return kib & ~3ul; }

} // namespace

ArrayTuning TuningForArray(const ArrayShape &shape) {
    ArrayTuning tuning;
    const unsigned long members = std::max(1u, shape.members);
    const unsigned long chunk = shape.chunkKib;
    const unsigned long data = chunk > 0 ? DataDisks(shape.level, members) : 0;

    if (IsParity(shape.level)) {
        unsigned long long size = std::max<unsigned long long>(1ull * kStripeRowsPerChunkKib * chunk, kStripeCacheMin);
        size = std::min<unsigned long long>(size, kStripeCacheMemoryPages / members);
        tuning.stripeCacheSize = std::max(static_cast<unsigned long>(size), kStripeCacheKernelMin);
    }
    // Products in 64 bits: a huge chunk must clamp, not wrap.
    const unsigned long long stripe = 2ull * chunk * data;
    tuning.readAheadKib = data > 0 ? PageRounded(static_cast<unsigned long>(std::clamp<unsigned long long>(
                                         stripe, kArrayReadAheadMin, kArrayReadAheadMax)))
                                   : kArrayReadAheadMin;
    tuning.memberDisk.readAheadKib = data > 0 ? PageRounded(static_cast<unsigned long>(std::clamp<unsigned long long>(
                                                    2ull * chunk, kMemberReadAheadMin, kMemberReadAheadMax)))
                                              : kMemberReadAheadMin;
    tuning.memberDisk.nrRequests = IsParity(shape.level) ? kParityNrRequests : kNrRequests;
    return tuning;
}

DiskTuning TuningForLoneDisk() { return DiskTuning{kLoneDiskReadAhead, kNrRequests}; }

} // namespace vexasdk
