// `boardsim migrations`: which of the updater's configuration migrations
// the board's installed build selects, before flashing and after it, and
// (against a snapshot saved before an update) what each one changed.
#ifndef BOARDSIM_MIGRATIONS_VIEW_H
#define BOARDSIM_MIGRATIONS_VIEW_H

#include <cstdio>
#include <optional>
#include <string>

namespace boardsim {

struct MigrationsViewOptions {
    std::optional<std::string> save; // keep the files the migrations concern
    std::optional<std::string> diff; // compare them with a saved snapshot
};

// Prints the table for the board at root; 0, or 1 with the reason on
// stderr.
int ShowMigrations(const std::string &root, const MigrationsViewOptions &options, std::FILE *out);

} // namespace boardsim

#endif
