// disktune: applies the appliance's storage performance tuning to every
// data RAID array, or to the data disk of a model without RAID.
#ifndef DISKTUNE_H
#define DISKTUNE_H

#include "vexa.h"

#include <cstdio>

namespace disktune {

// The library functions the command calls; tests give their own.
struct Calls {
    int (*supportRaid)();
    SzList *(*listAlloc)(int cbAlloc);
    int (*raidPathEnum)(SzList **ppsl);
    const char *(*listGet)(const SzList *psl, int index);
    int (*raidTune)(const char *path);
    int (*diskTune)(const char *path);
    void (*listFree)(SzList *psl);
    int (*errGet)();
    int (*banner)(int argc, char *argv[]);
};

// The core library's and the maker's library's functions.
const Calls &SystemCalls();

// The whole command: messages on OUT, the exit status returned.
int Run(int argc, char *argv[], const Calls &calls, std::FILE *out);

} // namespace disktune

#endif
