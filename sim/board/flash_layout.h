// The NOR flash of a simulated board as `boardsim create` lays it out: the
// partitions behind /dev/mtd0.., their places in the flash, the old images
// they hold and RedBoot's FIS directory. Shared by boardsim (boards and the
// flash view) and the package builder (images).
#ifndef BOARDSIM_FLASH_LAYOUT_H
#define BOARDSIM_FLASH_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boardsim {

constexpr uint32_t kDefaultEraseSize = 0x10000;
constexpr size_t kFisEntrySize = 256;
// RedBoot names: at most 15 characters and a NUL in 16 bytes.
constexpr size_t kFisNameMax = 15;
// /dev/mtd0 .. /dev/mtd7.
constexpr size_t kMaxPartitions = 8;

// One row of the appliance's partition map: the FIS directory name of a
// partition, the image file that goes into it in an update package and its
// device number on each board kind (-1: the kind has no such partition).
struct PartitionMapRow {
    const char *name;
    const char *image;
    int standardDevice;
    int juniorDevice;
};
const std::vector<PartitionMapRow> &PartitionMap();
// The row of a partition name (letter case ignored, as RedBoot compares).
const PartitionMapRow *PartitionMapRowByName(std::string_view name);
// The row of an image file name (exact).
const PartitionMapRow *PartitionMapRowByImage(std::string_view image);

// A partition of the flash: name, flash address and size in bytes.
struct FlashPartition {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
};

// One entry of the FIS directory (the fields the system uses).
struct FisRecord {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t dataLength = 0;
};

struct NamedLength {
    std::string name;
    uint32_t length = 0;
};

// What a profile asks of the flash; empty parts take the board kind's
// defaults.
struct FlashRequest {
    std::string kind = "standard"; // standard, junior, alternate
    uint32_t eraseSize = kDefaultEraseSize;
    std::vector<FlashPartition> layout;   // replaces the default layout
    std::vector<FisRecord> fisExtras;     // directory entries without a partition
    std::vector<NamedLength> dataLengths; // old image bytes per partition
};

// A board's flash, laid out.
struct FlashLayout {
    uint32_t eraseSize = kDefaultEraseSize;
    uint64_t spanStart = 0; // the flash covers [spanStart, spanStart + spanSize)
    uint64_t spanSize = 0;
    std::vector<FlashPartition> partitions; // /dev/mtd0, /dev/mtd1, ... in order
    std::vector<uint32_t> dataLengths;      // per partition
    std::vector<FisRecord> directory;       // in directory order
    int fisDevice = -1;                     // the partition "FIS Directory", or -1
};

// Gives the partitions of LAYOUT the data lengths LENGTHS names; false with
// *error set for a name without a partition or a length past its size.
bool ApplyDataLengths(FlashLayout &layout, const std::vector<NamedLength> &lengths, std::string *error);

// Lays out the flash of REQUEST; nullopt with *error set when the request
// cannot be laid out (misaligned, overlapping, too large, ...).
std::optional<FlashLayout> BuildFlashLayout(const FlashRequest &request, std::string *error);

// The bytes of one FIS directory entry: name NUL-padded, flash address,
// memory address (= flash address), size, entry point 0, data length, all
// big-endian; unused bytes and checksums 0.
std::string FisEntryBytes(const FisRecord &record);
// The entries one after the other (no end mark).
std::string FisDirectoryBytes(const std::vector<FisRecord> &records);
// Parses a directory up to its first entry whose first byte is 0xFF (or
// the end of the bytes).
std::vector<FisRecord> ParseFisDirectory(std::string_view bytes);

// The initial bytes of partition I: its old image (or the directory),
// then erased flash (0xFF) up to the partition size.
std::string PartitionBytes(const FlashLayout &layout, size_t i, std::string_view build);

// Recognisable deterministic image bytes: a text line naming the image and
// the build ("zImage build 901\n") followed by pseudo-random bytes seeded
// from both, cut to LENGTH.
std::string ImageBytes(std::string_view name, std::string_view build, size_t length);

// "0x%X" / decimal numbers of the options and the state file.
std::optional<uint64_t> ParseFlashNumber(std::string_view text);
std::string Hex(uint64_t value);

// Letter case ignored, as RedBoot compares directory names.
bool SameFisName(std::string_view a, std::string_view b);

} // namespace boardsim

#endif
