// `boardsim reboot`: a board as it is after a power cut and a boot. Shared
// by boardsim (from the host) and the test support (inside the board,
// where the root is "").
#ifndef BOARDSIM_REBOOT_H
#define BOARDSIM_REBOOT_H

#include "power_cut.h"

#include <string>
#include <vector>

namespace boardsim {

// Reboots the board at ROOT: every partition's bytes go back to the one
// flash, the driver's partition table is rebuilt from the FIS directory as
// RedBoot hands it over (a partition without a usable entry keeps its
// place, and NOTES says so), every partition is locked, the fault plans
// are cleared, the uptime starts again and "/tmp" is emptied (mount points
// below it stay, with the directories that lead to them). The change
// counting and the durability tracking end (power.track, count.change and
// the store go). With a power cut CUT (power_cut.h) the board's files are
// first rebuilt as the power cut leaves them. False with *ERROR set when
// the board or its flash cannot be read or written.
bool RebootBoard(const std::string &root, std::vector<std::string> *notes, std::string *error,
                 PowerCut cut = PowerCut::kNone);

} // namespace boardsim

#endif
