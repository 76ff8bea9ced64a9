// zonelist [-m | -l] [address]
#include "zonelist.h"

int main(int argc, char **argv) { return ZonelistMain(argc, argv); }
