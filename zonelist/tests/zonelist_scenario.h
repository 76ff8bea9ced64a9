// Scenario support: runs the real zonelist inside the board next to the
// ZIP responder (sim/peers/zipresponder) and collects what it printed.
#ifndef ZONELIST_SCENARIO_H
#define ZONELIST_SCENARIO_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace zonelistscenario {

struct RunResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out, err;
};

// Runs zonelist with ARGS (ARGV0 as its name) and the extra environment
// variables ENV ("NAME=VALUE"), standard output into OUT_PATH when given.
RunResult RunZonelist(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                      const std::string &argv0 = "zonelist", const std::string &outPath = "");

// The responder, running from construction until destruction.
class Responder {
public:
    explicit Responder(const std::vector<std::string> &args);
    ~Responder();
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // "FUNCTION INDEX" of every request it received so far.
    std::vector<std::string> Requests() const;
    // The same once it has received at least COUNT (or after 3 seconds).
    std::vector<std::string> WaitForRequests(size_t count) const;

private:
    pid_t pid_ = -1;
    std::string log_, ready_;
};

// The names "Zone 0001" ... of COUNT zones.
std::vector<std::string> NumberedZones(int count);
// The lines of TEXT (each ending in a newline).
std::vector<std::string> Lines(const std::string &text);

} // namespace zonelistscenario

#endif
