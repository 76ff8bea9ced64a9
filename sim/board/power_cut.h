// The board's file tree as a power cut leaves it, from what the fake
// kernel tracked as durable (sim/kernel/durable.h has the model). Part of
// `boardsim reboot --power-cut kept|undone`.
#ifndef BOARDSIM_POWER_CUT_H
#define BOARDSIM_POWER_CUT_H

#include <optional>
#include <string>
#include <string_view>

namespace boardsim {

enum class PowerCut {
    kNone,   // a plain reboot: the files stay as the processes left them
    kKept,   // contents back to their last sync; directory changes kept
    kUndone, // contents and directory entries back to their last sync
};

// "kept" or "undone"; nullopt for anything else.
std::optional<PowerCut> ParsePowerCut(std::string_view text);

// Rebuilds the durable roots of the board at ROOT ("" inside the board) as
// the power cut CUT leaves them. False with *ERROR set when the store or
// a file cannot be read or written; a board that tracked nothing is an
// error too, since its files cannot be told apart.
bool RebuildAfterPowerCut(const std::string &root, PowerCut cut, std::string *error);

// Forgets what was tracked: the store goes away (tracking itself is a key
// of the state, which the reboot removes).
bool ForgetDurableStore(const std::string &root);

} // namespace boardsim

#endif
