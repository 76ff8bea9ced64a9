// VLIBProcExec of /bin/true (detached child: /dev/null streams, new
// session, "/", empty environment) against posix_spawn + waitpid of the same.
//
// Usage: bench_exec   (inside a board)
#include "bench_util.h"
#include "vexa.h"

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

// Declared here because posix_spawn needs the environment to hand to the child.
extern char **environ;

int main() {
    // Both cases start /bin/true 300 times a round. Compare's default of 5 rounds applies, and
    // times are reported per run.
    constexpr long kRuns = 300;
    bench::Compare("running /bin/true " + std::to_string(kRuns) + " times",
                   {
                       {"posix_spawn + waitpid (baseline)", kRuns,
                        [] {
                            for (long i = 0; i < kRuns; ++i) {
                                char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
                                pid_t pid;
                                int status;
                                // Each child is waited for before the next one is spawned, so only
                                // one runs at a time. A failed spawn, or a wait that returns
                                // another pid, exits with 1.
                                if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0 ||
                                    waitpid(pid, &status, 0) != pid) {
                                    std::exit(1);
                                }
                            }
                        }},
                       {"VLIBProcExec", kRuns,
                        [] {
                            for (long i = 0; i < kRuns; ++i) {
                                // Any nonzero return ends the benchmark with exit status 1.
                                if (VLIBProcExec("/bin/true", nullptr, nullptr, nullptr, nullptr) != 0) std::exit(1);
                            }
                        }},
                   });
    return 0;
}
