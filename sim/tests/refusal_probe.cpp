// Run outside a board by the refusal test: its main() must stop before any
// test runs. The test below only fails.
#include <gtest/gtest.h>

TEST(RefusalProbe, NeverRunsOutsideABoard) {
    FAIL() << "a test ran outside a simulated board";
}
