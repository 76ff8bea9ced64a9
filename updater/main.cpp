// updater: installs a firmware update from the directory it is started from.
#include "updater.h"

int main(int argc, char **argv) { return UPDTMain(argc, argv); }
