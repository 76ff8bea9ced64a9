// The updater's command line: -h, -g and -v vol.
#include "updater.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace {

void PrintUsage() {
    std::printf("Vexa firmware updater\n"
                "updater [-h][-g][-v vol]\n"
                " -g: for group update\n"
                " -v: specify an avaible volume for upgrade task.\n");
    std::fflush(stdout);
}

} // namespace

extern "C" int UPDTParseOptions(int argc, char **argv) {
    optind = 1;
    int option;
    while ((option = getopt(argc, argv, "hgv:")) != -1) {
        switch (option) {
        case 'h':
            PrintUsage();
            return 1;
        case 'g':
            gUpdate.fGroupUpdate = true;
            break;
        case 'v':
            // A longer volume path is cut to what the buffer holds.
            std::snprintf(gUpdate.szVolume, sizeof gUpdate.szVolume, "%s", optarg);
            break;
        default:
            VLIBSyslog(LOG_ERR, "updater: invalid option [%c]\n", option);
            return -1;
        }
    }
    return 0;
}
