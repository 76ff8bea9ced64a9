// Scenario support: runs the real eventsetting as a CGI program inside the
// board, the way a web server does (request variables in a clean
// environment, the body on standard input), and reads back its response,
// the stored settings, the change log and the trace lines.
#ifndef EVENTSETTING_SCENARIO_H
#define EVENTSETTING_SCENARIO_H

#include <json/value.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cgi {

using Vars = std::map<std::string, std::string>;
using Form = std::vector<std::pair<std::string, std::string>>;

// The host and origin of the settings page in the scenarios.
inline const std::string kHost = "nas.example:5000";
inline const std::string kOrigin = "http://nas.example:5000";
// The password placeholder of the page: eight U+FF03.
inline const std::string kPlaceholder = "\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83\xEF\xBC\x83"
                                        "\xEF\xBC\x83\xEF\xBC\x83";

struct Reply {
    int exitStatus = -1;
    int status = 0; // from the "Status:" header
    std::map<std::string, std::string> headers;
    Json::Value json;
    std::string raw; // all of standard output
};

// Runs eventsetting with exactly VARS as its environment and BODY on its
// standard input.
Reply Run(const Vars &vars, const std::string &body = "");
// A GET of the page's own user "admin".
Reply Load(const Vars &changes = {});
// A POST of FORM (urlencoded) from the page's own origin by "admin";
// CHANGES replace or add request variables (an empty value removes one).
Reply Apply(const Form &form, const Vars &changes = {});
std::string Encode(const Form &form);

// The stored settings file, parsed (null when there is none), and its bytes.
Json::Value Stored();
std::string StoredBytes();
// Stores settings as the application would (method 2 with every field set).
void StoreCustom(const std::string &password = "stored-pw");

// The change log: the fields of each entry after its time stamp.
std::vector<std::vector<std::string>> LogEntries();
void ClearLog();
// The trace lines ("SAM:...") at error priority in the system log.
std::vector<std::string> Traces();

// Fresh state for a scenario: no settings, no log, no system mail settings.
void Reset();

} // namespace cgi

#endif
