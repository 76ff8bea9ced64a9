// SzList sorted insertion against std::multiset<std::string>, and SzHash
// set and get against std::unordered_map, on 100,000 texts.
#include "bench_util.h"
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Each case in this file handles all 100,000 texts, and the reported time is per text.
constexpr int kTexts = 100000;

// Each text is "share_" plus a pseudo-random number below 1,000,000, then "_" and its index, for
// example "share_N_7" for i = 7. The number spreads out the sort order, and the index suffix keeps
// every text distinct. Seed 12345 gives the same texts on every run.
std::vector<std::string> MakeTexts() {
    std::mt19937 rng(12345);
    std::vector<std::string> texts;
    texts.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) texts.push_back("share_" + std::to_string(rng() % 1000000) + "_" + std::to_string(i));
    return texts;
}

// The failing call's name and VLIBErrGet's code (four hex digits) go to stderr, and the process
// exits with 1, so a failed call is never timed as if it had succeeded.
void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "bench_containers: %s failed (vexaerr=0x%04X)\n", what, VLIBErrGet());
        std::exit(1);
    }
}

} // namespace

int main() {
    const std::vector<std::string> texts = MakeTexts();
    // Each case adds its results into a volatile, so the compiler cannot drop the container work
    // as unused.
    volatile size_t sink = 0;

    bench::Compare("sorted insertion of 100,000 texts",
                   {
                       {"std::multiset<std::string>", kTexts,
                        [&] {
                            // A new container is built each round, so every run starts empty, and
                            // the time includes destroying it.
                            std::multiset<std::string> set;
                            for (const auto &t : texts) set.insert(t);
                            sink = sink + set.size();
                        }},
                       {"SzList, sort type 1 (bytes)", kTexts,
                        [&] {
                            // Push takes the list pointer's address, so the loop reads nItem from
                            // whatever pointer the pushes leave in psl.
                            SzList *psl = PslVLIBSzListAlloc(0);
                            Check(psl != nullptr, "PslVLIBSzListAlloc");
                            // Set before the first push, so every insertion keeps the list in byte
                            // order.
                            psl->nSortType = SZLIST_SORT_BYTES;
                            for (const auto &t : texts) Check(VLIBSzListPush(&psl, t.c_str()) >= 0, "VLIBSzListPush");
                            sink = sink + psl->nItem;
                            VLIBSzListFree(psl);
                        }},
                   },
                   3);

    bench::Compare("set then get 100,000 keys",
                   {
                       {"std::unordered_map<std::string, std::string>", 2 * kTexts,
                        [&] {
                            std::unordered_map<std::string, std::string> map;
                            for (const auto &t : texts) map[t] = t;
                            // The find result is dereferenced without a check because every key
                            // was inserted just above.
                            for (const auto &t : texts) sink = sink + map.find(t)->second.size();
                        }},
                       {"SzHash", 2 * kTexts,
                        [&] {
                            SzHash *psh = PslVLIBSzHashAlloc(0);
                            Check(psh != nullptr, "PslVLIBSzHashAlloc");
                            for (const auto &t : texts)
                                Check(VLIBSzHashSetValue(&psh, t.c_str(), t.c_str()) >= 0, "VLIBSzHashSetValue");
                            for (const auto &t : texts) {
                                const char *v = SzVLIBSzHashGetValue(psh, t.c_str());
                                Check(v != nullptr, "SzVLIBSzHashGetValue");
                                // The value's first byte is added so each get's result is used.
                                sink = sink + v[0];
                            }
                            VLIBSzHashFree(psh);
                        }},
                   },
                   3);
    return 0;
}
