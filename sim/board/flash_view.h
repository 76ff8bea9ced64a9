// `boardsim flash`: a board's flash as RedBoot and the driver see it, read
// from the board root on the host: the FIS directory, every partition with
// the digest of its data, which partitions hold a package's images, and
// what changed since a saved snapshot. On a board with the alternate flash:
// its partitions in units (offsets in the flash as their addresses) and
// the image each holds.
#ifndef BOARDSIM_FLASH_VIEW_H
#define BOARDSIM_FLASH_VIEW_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

// One partition as the view shows it and a snapshot keeps it.
struct PartitionView {
    int device = -1;          // /dev/mtdN
    std::string name;         // the driver's name of the partition
    uint32_t address = 0;     // the driver's range
    uint32_t size = 0;
    uint32_t dataLength = 0;  // the FIS entry's, cut to the device
    bool inDirectory = false; // the FIS directory has an entry of that name
    bool locked = false;
    std::string dataDigest;   // SHA-256 of the data length bytes, hexadecimal
    std::string deviceDigest; // SHA-256 of the whole device
};

struct FlashViewOptions {
    std::optional<std::string> package; // host path, or a path inside the board
    std::optional<std::string> save;    // snapshot file to write
    std::optional<std::string> diff;    // snapshot file to compare with
    std::optional<std::string> svg;     // picture of the flash to write (flash_svg.h)
};

// Prints the view of the board at ROOT to OUT; 0, or 1 with a message on
// stderr.
int ShowFlash(const std::string &root, const FlashViewOptions &options, std::FILE *out);

// The snapshot text of PARTITIONS and back (nullopt: not a snapshot).
std::string FormatSnapshot(const std::vector<PartitionView> &partitions);
std::optional<std::vector<PartitionView>> ParseSnapshot(const std::string &text);
// The lines saying what happened to each partition between BEFORE and NOW:
// moved, grew or shrank, written (its bytes changed), left alone.
std::vector<std::string> DescribeChanges(const std::vector<PartitionView> &before,
                                         const std::vector<PartitionView> &now);

} // namespace boardsim

#endif
