// A board whose /etc/services puts "zip" on DDP socket 60: zonelist asks
// there.
#include "zonelist_scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace zonelistscenario;

TEST(ZonelistServices, SendsToTheSocketOfTheZipService) {
    Responder elsewhere({"--socket", "6", "Wrong"});
    Responder responder({"--socket", "60", "Alpha"});
    RunResult run = RunZonelist({"-l"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Alpha\n");
    EXPECT_THAT(responder.Requests(), testing::ElementsAre("9 1"));
    EXPECT_TRUE(elsewhere.Requests().empty());
}

} // namespace
