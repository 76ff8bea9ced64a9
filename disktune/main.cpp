// disktune: the storage performance tuning of the data arrays (or of the
// data disk of a model without RAID). Takes no arguments.
#include "disktune.h"

int main(int argc, char *argv[]) { return disktune::Run(argc, argv, disktune::SystemCalls(), stdout); }
