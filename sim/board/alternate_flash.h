// The alternate flash of a simulated board (`--kind alternate`): a flash
// with a driver of its own instead of RedBoot's NOR flash. The driver
// formats it into 967 units of 16 KiB and divides them among eight
// partitions, /dev/mtd0 .. /dev/mtd7, one after the other; there is no FIS
// directory. The fake kernel's side is sim/kernel/alternate_flash.cpp.
#ifndef BOARDSIM_ALTERNATE_FLASH_H
#define BOARDSIM_ALTERNATE_FLASH_H

#include "flash_layout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace boardsim {

constexpr uint32_t kAlternateUnits = 967;
constexpr uint32_t kAlternateUnitSize = 16384;
constexpr size_t kAlternatePartitions = 8;

// Lays out the alternate flash of REQUEST as a FlashLayout: the unit as
// the erase block size, the partitions' offsets in the flash as their
// addresses (from 0, one after the other), no FIS directory. The default
// layout gives the eight partitions of the partition map their units; a
// --flash-layout gives all eight, in device order, each starting where the
// one before ends. nullopt with *error set when the request does not fit
// this flash (FIS entries, another erase block size, gaps, more than 967
// units, ...).
std::optional<FlashLayout> BuildAlternateFlashLayout(const FlashRequest &request, std::string *error);

// The fake kernel's state lines of the alternate flash LAYOUT.
std::string AlternateFlashState(const FlashLayout &layout);

} // namespace boardsim

#endif
