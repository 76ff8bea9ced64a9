// mkpackage: builds an update package directory for a simulated board.
//   mkpackage DIR [package options]
#include "package.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto usage = [] {
        std::fprintf(stderr, "usage: mkpackage DIR [options]\n%s", boardsim::PackageOptionsHelp());
    };
    if (args.size() < 2 || args[1].starts_with("-")) {
        usage();
        return args.size() == 2 && (args[1] == "-h" || args[1] == "--help") ? 0 : 2;
    }
    boardsim::PackageSpec spec;
    for (size_t i = 2; i < args.size(); ++i) {
        bool known = false;
        if (!boardsim::ParsePackageOption(args, i, spec, &known)) return 2;
        if (!known) {
            std::fprintf(stderr, "mkpackage: unknown option %s\n", args[i].c_str());
            usage();
            return 2;
        }
    }
    return boardsim::BuildPackage(args[1], spec) ? 0 : 1;
}
