// A board without "zip" in /etc/services: zonelist asks DDP socket 6.
#include "zonelist_scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace zonelistscenario;

TEST(ZonelistNoServices, SendsToSocketSix) {
    Responder responder({"--socket", "6", "Alpha"});
    RunResult run = RunZonelist({"-m"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Alpha\n");
    EXPECT_THAT(responder.Requests(), testing::ElementsAre("7 0"));
}

} // namespace
