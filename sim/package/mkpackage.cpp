// mkpackage: builds an update package directory for a simulated board.
//   mkpackage DIR [package options]
#include "package.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    // A wrong command line: one line saying what, and where the help is.
    auto error = [](const std::string &message) {
        std::fprintf(stderr, "mkpackage: %s\nTry 'mkpackage --help' for more information.\n", message.c_str());
        return 2;
    };
    if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help")) {
        std::printf("usage: mkpackage DIR [options]\n       mkpackage --help | --version\n%s",
                    boardsim::PackageOptionsHelp());
        return 0;
    }
    if (args.size() == 2 && args[1] == "--version") return std::printf("mkpackage (vexa) %s\n", VEXA_VERSION), 0;
    if (args.size() < 2) return error("no package folder given");
    if (args[1].starts_with("-")) return error("a package folder must not start with '-': " + args[1]);
    boardsim::PackageSpec spec;
    for (size_t i = 2; i < args.size(); ++i) {
        bool known = false;
        if (!boardsim::ParsePackageOption(args, i, spec, &known)) {
            // The option's own message is out already.
            std::fputs("Try 'mkpackage --help' for more information.\n", stderr);
            return 2;
        }
        if (!known) return error("unknown option " + args[i]);
    }
    return boardsim::BuildPackage(args[1], spec) ? 0 : 1;
}
