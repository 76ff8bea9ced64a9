// main() of every test binary: runs GoogleTest only inside a board.
#include "board_test.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
    // Checked before anything else: outside a board, the tests' fixtures
    // would write the host's own /etc, /tmp and devices.
    if (!boardtest::InsideBoard()) {
        std::fprintf(stderr,
                     "%s: this test binary runs only inside a simulated board: run it with "
                     "`boardsim test -- %s` (or through ctest)\n",
                     argv[0], argv[0]);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
