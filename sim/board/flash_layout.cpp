/*
 * Builds the flash layouts of the standard and junior board kinds, handing the alternate kind to
 * its own builder, and the bytes that fill them. BuildFlashLayout starts from a FlashRequest and
 * fills in the kind's default partitions. It then checks names, alignment, overlaps and whether
 * the directory fits, and derives each partition's old image length, which ApplyDataLengths may
 * override. Last it lists the FIS directory entries: partitions in device order, then the extra
 * entries. PartitionBytes turns a finished layout into a partition's first contents: the encoded
 * directory for the FIS partition, ImageBytes for any other, each padded with 0xFF.
 */
#include "flash_layout.h"

#include "alternate_flash.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace boardsim {

namespace {

// Device numbers follow the default tables below. The standard column counts the eight
// kStandardRows in order and the junior column the six kJuniorRows; -1 marks AllLib.tgz and
// vexacfg, which the junior table lacks.
const std::vector<PartitionMapRow> kPartitionMap = {
    {"RedBoot", "RedBoot.msys", 0, 0},
    {"zImage", "zImage", 1, 1},
    {"rd.gz", "rd.bin", 2, 2},
    {"AllLib.tgz", "AllLib.tgz", 3, -1},
    {"vendor", "vendor", 4, 3},
    {"vexacfg", "vexacfg", 5, -1},
    {"RedBoot Config", "RedBoot Config", 6, 4},
    {"FIS Directory", "FIS Directory", 7, 5},
};

// Compared with SameFisName, so this name in any letter case marks the directory partition.
constexpr const char *kFisDirectoryName = "FIS Directory";

// The standard board: the partitions in partition map order, one after the
// other up to the top of the 32-bit address space, sizes in erase blocks
// (256 blocks: 16 MiB at 0xFF000000 with 64 KiB blocks). The old images
// leave room to spare in the image partitions, so that an image may grow
// without a resize and a resize finds donors. Data lengths are those of
// 64 KiB blocks and scale with the erase block size; the directory's own
// length is its entries.
struct DefaultRow {
    const char *name;
    uint32_t blocks;
    uint32_t dataLength;
};
constexpr DefaultRow kStandardRows[] = {
    {"RedBoot", 4, 0x3A448},   {"zImage", 32, 0x1C5EDA}, {"rd.gz", 80, 0x4AEE2C},     {"AllLib.tgz", 128, 0x6F3C15},
    {"vendor", 1, 0xC000},     {"vexacfg", 9, 0x5A3C0},  {"RedBoot Config", 1, 0x1000}, {"FIS Directory", 1, 0},
};
// One past the highest flash address: a partition may end exactly here but not beyond.
constexpr uint64_t kAddressSpace = 1ULL << 32;

// The junior board: the layout of the directory the updater rebuilds on
// it, 64 KiB erase blocks.
const FisRecord kJuniorRows[] = {
    {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},       {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},         {"vendor", 0xFFED0000, 0x10000, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
};

// ASCII-only lowering: every byte outside A-Z, non-ASCII bytes included, compares exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Overwrites four bytes already present at AT, most significant first; operator[] does not grow
// the string, so OUT must already be long enough.
void PutBe32(std::string &out, size_t at, uint32_t value) {
    out[at] = static_cast<char>(value >> 24);
    out[at + 1] = static_cast<char>(value >> 16);
    out[at + 2] = static_cast<char>(value >> 8);
    out[at + 3] = static_cast<char>(value);
}

// The casts to unsigned char keep bytes of 0x80 and above from sign-extending; AT + 4 must lie
// within IN.
uint32_t GetBe32(std::string_view in, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(in[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(in[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(in[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(in[at + 3]));
}

// The old image length of a partition that the request does not give.
uint32_t DefaultDataLength(const FlashPartition &partition, uint32_t directoryBytes) {
    // The directory's length is its encoded size, capped at the partition: 8 partitions and no
    // extras give 8 * 256 = 2048 bytes.
    if (SameFisName(partition.name, kFisDirectoryName)) return std::min(partition.size, directoryBytes);
    // A known name scales its 64 KiB length by the partition's size over the row's default size. A
    // zImage of 16 blocks of 64 KiB gets 0x1C5EDA * 0x100000 / 0x200000 = 0xE2F6D; with 128 KiB
    // blocks the default zImage gets 0x38BDB4. The 64-bit product keeps this from overflowing.
    for (const auto &row : kStandardRows)
        if (SameFisName(row.name, partition.name))
            return static_cast<uint32_t>(static_cast<uint64_t>(row.dataLength) * partition.size /
                                         (static_cast<uint64_t>(row.blocks) * kDefaultEraseSize));
    // Any other name gets three quarters of its partition, rounded down: 0x20000 gives 0x18000.
    return partition.size / 4 * 3;
}

// Junior ignores ERASESIZE and keeps its fixed addresses; any other kind gets the standard rows
// packed downward from the top of the address space.
std::vector<FlashPartition> DefaultPartitions(const std::string &kind, uint32_t eraseSize) {
    std::vector<FlashPartition> partitions;
    if (kind == "junior") {
        for (const auto &row : kJuniorRows) partitions.push_back({row.name, row.address, row.size});
        return partitions;
    }
    uint64_t blocks = 0;
    for (const auto &row : kStandardRows) blocks += row.blocks;
    // 256 blocks of 0x10000 start the flash at 0x100000000 - 0x1000000 = 0xFF000000; blocks of
    // 0x100000, the largest allowed, start it at 0xF0000000.
    uint64_t address = kAddressSpace - blocks * eraseSize;
    for (const auto &row : kStandardRows) {
        partitions.push_back({row.name, static_cast<uint32_t>(address), row.blocks * eraseSize});
        address += static_cast<uint64_t>(row.blocks) * eraseSize;
    }
    return partitions;
}

// Length 1 to 15 and printable ASCII, so a name always fits the 16-byte field of an entry with its
// NUL.
bool IsFisName(std::string_view name) {
    if (name.empty() || name.size() > kFisNameMax) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

} // namespace

const std::vector<PartitionMapRow> &PartitionMap() { return kPartitionMap; }

// The first row whose name matches in any letter case, or nullptr.
const PartitionMapRow *PartitionMapRowByName(std::string_view name) {
    for (const auto &row : kPartitionMap)
        if (SameFisName(row.name, name)) return &row;
    return nullptr;
}

// Case-sensitive, unlike the lookup by name.
const PartitionMapRow *PartitionMapRowByImage(std::string_view image) {
    for (const auto &row : kPartitionMap)
        if (image == row.image) return &row;
    return nullptr;
}

bool SameFisName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::optional<FlashLayout> BuildFlashLayout(const FlashRequest &request, std::string *error) {
    auto fail = [error](const std::string &message) -> std::optional<FlashLayout> {
        *error = message;
        return std::nullopt;
    };
    // Alternate is handed off before the erase size check, so its own builder judges the erase
    // size.
    if (request.kind == "alternate") return BuildAlternateFlashLayout(request, error);
    const uint32_t erase = request.eraseSize;
    // erase & (erase - 1) clears the lowest set bit, so zero means exactly one bit is set. Zero
    // itself is caught by the lower bound.
    if (erase < 0x1000 || erase > 0x100000 || (erase & (erase - 1)) != 0)
        return fail("the erase block size must be a power of two from 0x1000 to 0x100000: " + Hex(erase));

    FlashLayout layout;
    layout.eraseSize = erase;
    // A given layout replaces the defaults entirely, and its order becomes the device order.
    layout.partitions = request.layout.empty() ? DefaultPartitions(request.kind, erase) : request.layout;
    if (layout.partitions.size() > kMaxPartitions) return fail("at most 8 flash partitions");

    uint64_t low = UINT64_MAX, high = 0;
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const FlashPartition &p = layout.partitions[i];
        if (!IsFisName(p.name)) return fail("a partition name has 1 to 15 printable characters: \"" + p.name + "\"");
        // A size of 0 is refused; such a partition would occupy no flash and could never overlap
        // another.
        if (p.size == 0 || p.address % erase != 0 || p.size % erase != 0)
            return fail("partition " + p.name + " is not made of whole erase blocks of " + Hex(erase));
        // 64-bit, so 0xFFFF0000 + 0x10000 = 0x100000000 is exact and still allowed.
        uint64_t end = static_cast<uint64_t>(p.address) + p.size;
        if (end > kAddressSpace) return fail("partition " + p.name + " ends beyond the 32-bit address space");
        // Each partition is checked against every earlier one. The ranges are half-open, so
        // touching partitions pass, and duplicates fail before fisDevice is set, leaving at most
        // one directory partition.
        for (size_t j = 0; j < i; ++j) {
            const FlashPartition &q = layout.partitions[j];
            if (SameFisName(p.name, q.name)) return fail("two partitions are named " + p.name);
            if (p.address < static_cast<uint64_t>(q.address) + q.size && q.address < end)
                return fail("partitions " + q.name + " and " + p.name + " overlap");
        }
        if (SameFisName(p.name, kFisDirectoryName)) layout.fisDevice = static_cast<int>(i);
        low = std::min<uint64_t>(low, p.address);
        high = std::max(high, end);
    }
    // An empty list passes the count check and the loop and is refused only here.
    if (layout.partitions.empty()) return fail("the flash needs at least one partition");
    // The span runs from the lowest start to the highest end, gaps included.
    layout.spanStart = low;
    layout.spanSize = high - low;

    for (const auto &extra : request.fisExtras)
        if (!IsFisName(extra.name)) return fail("a FIS entry name has 1 to 15 printable characters: \"" + extra.name + "\"");
    // Every partition, the directory's own included, and every extra takes an entry: 8 partitions
    // and 2 extras need 2560 bytes.
    const size_t entries = layout.partitions.size() + request.fisExtras.size();
    const uint32_t directoryBytes = static_cast<uint32_t>(entries * kFisEntrySize);
    // Without a partition named FIS Directory nothing is checked here.
    if (layout.fisDevice >= 0 && directoryBytes > layout.partitions[static_cast<size_t>(layout.fisDevice)].size)
        return fail("the FIS directory does not fit its partition");

    for (const auto &p : layout.partitions) {
        // One default per partition in device order, so dataLengths lines up with partitions
        // before ApplyDataLengths indexes it.
        uint32_t length = DefaultDataLength(p, directoryBytes);
        // The junior board's own layout keeps the lengths of its directory.
        if (request.layout.empty() && request.kind == "junior" && !SameFisName(p.name, kFisDirectoryName))
            for (const auto &row : kJuniorRows)
                if (row.name == p.name) length = row.dataLength;
        layout.dataLengths.push_back(length);
    }
    if (!ApplyDataLengths(layout, request.dataLengths, error)) return std::nullopt;

    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const FlashPartition &p = layout.partitions[i];
        layout.directory.push_back({p.name, p.address, p.size, layout.dataLengths[i]});
    }
    layout.directory.insert(layout.directory.end(), request.fisExtras.begin(), request.fisExtras.end());
    return layout;
}

// Names match in any letter case, each at the first such partition. A length equal to the size is
// allowed, a later entry for the same name wins, and on failure the lengths already applied stay
// in LAYOUT.
bool ApplyDataLengths(FlashLayout &layout, const std::vector<NamedLength> &lengths, std::string *error) {
    for (const auto &given : lengths) {
        size_t i = 0;
        while (i < layout.partitions.size() && !SameFisName(layout.partitions[i].name, given.name)) ++i;
        if (i == layout.partitions.size()) {
            *error = "no partition " + given.name + " for its data length";
            return false;
        }
        if (given.length > layout.partitions[i].size) {
            *error = "the data length of " + given.name + " exceeds its partition size";
            return false;
        }
        layout.dataLengths[i] = given.length;
    }
    return true;
}

// Bytes 0-15 hold the name, 16 the flash address, 20 the memory address, 24 the size and 32 the
// data length; the entry point at 28 and everything after 36 stay 0.
std::string FisEntryBytes(const FisRecord &record) {
    std::string bytes(kFisEntrySize, '\0');
    // Same count replaced and inserted, so the string stays 256 bytes, and byte 15 is never
    // written, so the name is NUL-terminated.
    bytes.replace(0, std::min(record.name.size(), kFisNameMax), record.name.substr(0, kFisNameMax));
    PutBe32(bytes, 16, record.address);
    PutBe32(bytes, 20, record.address);
    PutBe32(bytes, 24, record.size);
    PutBe32(bytes, 32, record.dataLength);
    return bytes;
}

// No 0xFF end mark is written: the 0xFF padding that PartitionBytes adds after the entries is what
// ParseFisDirectory stops at.
std::string FisDirectoryBytes(const std::vector<FisRecord> &records) {
    std::string bytes;
    for (const auto &record : records) bytes += FisEntryBytes(record);
    return bytes;
}

std::vector<FisRecord> ParseFisDirectory(std::string_view bytes) {
    std::vector<FisRecord> records;
    // Only whole 256-byte entries are read, and a trailing partial entry is ignored. A zeroed
    // entry parses as a record with an empty name, and the memory address at 20 is not read back.
    for (size_t at = 0; at + kFisEntrySize <= bytes.size(); at += kFisEntrySize) {
        if (static_cast<unsigned char>(bytes[at]) == 0xFF) break;
        std::string_view name = bytes.substr(at, 16);
        // The name ends at its first NUL, or after 16 bytes when it has none.
        name = name.substr(0, name.find('\0'));
        records.push_back({std::string(name), GetBe32(bytes, at + 16), GetBe32(bytes, at + 24), GetBe32(bytes, at + 32)});
    }
    return records;
}

std::string PartitionBytes(const FlashLayout &layout, size_t i, std::string_view build) {
    const FlashPartition &p = layout.partitions[i];
    std::string bytes = static_cast<int>(i) == layout.fisDevice
                            ? FisDirectoryBytes(layout.directory).substr(0, p.size)
                            : ImageBytes(p.name, build, layout.dataLengths[i]);
    bytes.resize(p.size, '\xFF');
    return bytes;
}

std::string ImageBytes(std::string_view name, std::string_view build, size_t length) {
    std::string text = std::string(name) + " build " + std::string(build) + "\n";
    // FNV-1a of the text seeds a xorshift generator.
    uint64_t x = 0xCBF29CE484222325ULL;
    for (char c : text) x = (x ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    // The text line comes first, cut when LENGTH is shorter; the same name and build always give
    // the same bytes.
    std::string bytes = text.substr(0, length);
    bytes.reserve(length);
    while (bytes.size() < length) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each xorshift step gives its eight bytes low byte first, and the last step may use
        // fewer.
        for (int k = 0; k < 8 && bytes.size() < length; ++k) bytes += static_cast<char>(x >> (8 * k));
    }
    return bytes;
}

std::optional<uint64_t> ParseFlashNumber(std::string_view text) {
    int base = 10;
    // Hex needs at least one digit after 0x or 0X: "0x" alone is read as decimal and fails at the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A sign, a space, trailing text or a value past 64 bits fails, as do empty input and any
    // error from from_chars.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Hex(uint64_t value) {
    char text[24];
    // Lower-case 0x with upper-case digits: 255 gives "0xFF". The largest value takes 18
    // characters plus a NUL, well within 24.
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

} // namespace boardsim
