// The tuning table at its bounds: chunk and member count drive the values,
// and the clamps hold.
#include "vexasdk_internal.h"

#include <gtest/gtest.h>

namespace {

using vexasdk::ArrayShape;
using vexasdk::TuningForArray;

TEST(TuningTable, ValuesByLevelMembersAndChunk) {
    struct Case {
        ArrayShape shape;
        long stripeCache; // -1: no stripe cache
        unsigned long readAhead, diskReadAhead, diskRequests;
    } cases[] = {
        // Parity RAID: 8 pages per chunk KiB, at least 1024, at most 32 MiB.
        {{"raid5", 3, 64}, 1024, 1024, 512, 256},
        {{"raid5", 3, 256}, 2048, 1024, 512, 256},
        {{"raid5", 4, 512}, 2048, 3072, 1024, 256},   // 8 x 512 capped by 8192 / 4
        {{"raid5", 16, 64}, 512, 1920, 512, 256},     // memory cap under the minimum
        {{"raid6", 4, 128}, 1024, 1024, 512, 256},
        {{"raid6", 8, 1024}, 1024, 12288, 2048, 256},
        {{"raid4", 3, 64}, 1024, 1024, 512, 256},
        // Stripes without parity: two full stripes, 1 to 16 MiB.
        {{"raid0", 2, 64}, -1, 1024, 512, 128},
        {{"raid0", 4, 512}, -1, 4096, 1024, 128},
        {{"raid0", 12, 4096}, -1, 16384, 4096, 128},
        {{"raid10", 4, 512}, -1, 2048, 1024, 128},
        // No striping.
        {{"raid1", 2, 0}, -1, 1024, 512, 128},
        {{"linear", 3, 64}, -1, 1024, 512, 128},
        {{"raid5", 3, 0}, 1024, 1024, 512, 256}, // a chunk the array does not report
        // A chunk so large that the products must clamp, not wrap.
        {{"raid0", 65536, 1u << 30}, -1, 16384, 4096, 128},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.shape.level + " x" + std::to_string(c.shape.members) + " " + std::to_string(c.shape.chunkKib));
        auto t = TuningForArray(c.shape);
        EXPECT_EQ(t.stripeCacheSize ? static_cast<long>(*t.stripeCacheSize) : -1, c.stripeCache);
        EXPECT_EQ(t.readAheadKib, c.readAhead);
        EXPECT_EQ(t.memberDisk.readAheadKib, c.diskReadAhead);
        EXPECT_EQ(t.memberDisk.nrRequests, c.diskRequests);
    }
    auto lone = vexasdk::TuningForLoneDisk();
    EXPECT_EQ(lone.readAheadKib, 1024u);
    EXPECT_EQ(lone.nrRequests, 128u);
}

} // namespace
