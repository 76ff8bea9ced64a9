// disktune on a RAID model whose only arrays are the system mirrors md0 and
// md1 (profile: disktune_system_arrays_test.board).
#include "disktune_scenario.h"

#include <gtest/gtest.h>

namespace {

using namespace scenario;

class DiskTuneSystemArrays : public SysBlockTest {};

TEST_F(DiskTuneSystemArrays, NothingTunedNothingPrinted) {
    auto run = RunDiskTune();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ChangesSinceStart().empty());
}

} // namespace
