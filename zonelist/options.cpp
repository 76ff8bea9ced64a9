// The command line: at most one of -m and -l, then at most one address.
#include "zonelist.h"

#include <unistd.h>

bool ZonelistParseOptions(int argc, char **argv, ZonelistOptions *options) {
    *options = ZonelistOptions{};
    bool mine = false, local = false;
    optind = 1;
    opterr = 0; // the usage text is the only complaint
    int option;
    while ((option = getopt(argc, argv, "ml")) != -1) {
        switch (option) {
        case 'm': mine = true; break;
        case 'l': local = true; break;
        default: return false;
        }
    }
    if (mine && local) return false;
    if (argc - optind > 1) return false;
    if (mine) options->function = ZIP_GETMYZONE;
    if (local) options->function = ZIP_GETLOCALZONES;
    if (optind < argc) options->address = argv[optind];
    return true;
}
