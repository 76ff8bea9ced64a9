// An installation of an old firmware build: the settings, accounts,
// service files, schedules and folders such a build held, with the values
// that the updater's migrations for that build must change, and the
// outside programs the migrations call (boardsim create --old-install
// BUILD).
#ifndef BOARDSIM_OLD_INSTALL_H
#define BOARDSIM_OLD_INSTALL_H

#include "profile.h"

#include <string>
#include <vector>

namespace boardsim {

// The oldest and newest builds an old installation can be made of.
inline constexpr int kOldInstallFirstBuild = 1;
inline constexpr int kOldInstallLastBuild = 899;

// The recording stand-ins of an old installation: the database service's
// start script, su, the database dump tool and the media indexer.
std::vector<StandIn> OldInstallStandIns();

// Writes the installation of BUILD under ROOT ("" inside the board
// itself): the installed version file, both settings files, the account
// files, the rsync daemon's files, the crontab, the USB and network backup
// settings, the obsolete files of old builds and the photo folder. Files
// it wrote before are replaced and
// what an update made from them is removed first, so a board can be
// installed again at another build. False with a message on stderr.
bool WriteOldInstallation(const std::string &root, int build);

} // namespace boardsim

#endif
