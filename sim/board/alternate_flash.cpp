/*
 * Builds and checks the partition layout of the alternate flash, a span of 967 units of 16 KiB,
 * from a request: either the eight default rows or the caller's own list.
 * BuildAlternateFlashLayout rejects the options meant for the NOR flash, checks each partition's
 * name, placement and size, then picks a data length per partition before ApplyDataLengths applies
 * the request's lengths. AlternateFlashState renders such a layout as key=value lines, reading one
 * data length per partition.
 */
#include "alternate_flash.h"

#include <iterator>

namespace boardsim {

namespace {

// The default layout: the partitions of the partition map, in its order,
// sizes in units (all 967 divided among them), and the old images' lengths,
// those of the standard board, each within its partition with room to
// spare in the image partitions.
struct DefaultRow {
    const char *name;
    uint32_t units;
    uint32_t dataLength;
};
// The units add up to the whole span: 16 + 128 + 320 + 467 + 4 + 24 + 4 + 4 = 967.
constexpr DefaultRow kDefaultRows[] = {
    {"RedBoot", 16, 0x3A448},   {"zImage", 128, 0x1C5EDA}, {"rd.gz", 320, 0x4AEE2C},       {"AllLib.tgz", 467, 0x6F3C15},
    {"vendor", 4, 0xC000},      {"vexacfg", 24, 0x5A3C0},  {"RedBoot Config", 4, 0x1000}, {"FIS Directory", 4, 0x800},
};
static_assert(std::size(kDefaultRows) == kAlternatePartitions);

// A name has 1 to kFisNameMax characters, each printable ASCII from space to tilde.
bool IsPartitionName(const std::string &name) {
    if (name.empty() || name.size() > kFisNameMax) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

} // namespace

std::optional<FlashLayout> BuildAlternateFlashLayout(const FlashRequest &request, std::string *error) {
    // error is written on every failure, so callers must pass a non-null pointer.
    auto fail = [error](const std::string &message) -> std::optional<FlashLayout> {
        *error = message;
        return std::nullopt;
    };
    if (request.eraseSize != kDefaultEraseSize)
        return fail("the alternate flash has units of 16 KiB; --flash-erase-size is for the NOR flash");
    if (!request.fisExtras.empty()) return fail("the alternate flash has no FIS directory for --fis-extra");

    FlashLayout layout;
    layout.eraseSize = kAlternateUnitSize;
    layout.spanStart = 0;
    // Computed in 64 bits, as are the offsets below, so the sum of partition sizes cannot wrap
    // before it is compared with the span.
    layout.spanSize = static_cast<uint64_t>(kAlternateUnits) * kAlternateUnitSize;
    if (request.layout.empty()) {
        // Default partitions sit end to end: RedBoot at unit 0, zImage at unit 16, rd.gz at unit
        // 144.
        uint32_t offset = 0;
        for (const auto &row : kDefaultRows) {
            layout.partitions.push_back({row.name, offset, row.units * kAlternateUnitSize});
            offset += row.units * kAlternateUnitSize;
        }
    } else {
        layout.partitions = request.layout;
    }
    // A caller's list must also have exactly eight partitions; the default rows always do, as the
    // static_assert above requires.
    if (layout.partitions.size() != kAlternatePartitions) return fail("the alternate flash has eight partitions");

    uint64_t offset = 0;
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const FlashPartition &p = layout.partitions[i];
        if (!IsPartitionName(p.name)) return fail("a partition name has 1 to 15 printable characters: \"" + p.name + "\"");
        // Duplicates are found with SameFisName rather than ==, comparing each name with every
        // earlier one.
        for (size_t j = 0; j < i; ++j)
            if (SameFisName(p.name, layout.partitions[j].name)) return fail("two partitions are named " + p.name);
        if (p.size == 0 || p.size % kAlternateUnitSize != 0)
            return fail("partition " + p.name + " is not made of whole units of 16 KiB");
        // Partitions may leave no gap and may not overlap: each starts where the one before ends,
        // and the total is checked against the span after the loop.
        if (p.address != offset)
            return fail("partition " + p.name + " must start at " + Hex(offset) + ", where the one before ends");
        offset += p.size;
    }
    if (offset > layout.spanSize) return fail("the partitions take more than the flash's 967 units");

    for (const auto &p : layout.partitions) {
        // Without a matching default row the data length is three quarters of the partition,
        // dividing first so the product cannot overflow: 64 KiB gives 48 KiB. A partition named
        // like a default row takes that row's length when it fits.
        uint32_t length = p.size / 4 * 3;
        for (const auto &row : kDefaultRows)
            if (SameFisName(row.name, p.name) && row.dataLength <= p.size) length = row.dataLength;
        layout.dataLengths.push_back(length);
    }
    // The request's own data lengths are applied last, over the lengths chosen above.
    if (!ApplyDataLengths(layout, request.dataLengths, error)) return std::nullopt;
    return layout;
}

std::string AlternateFlashState(const FlashLayout &layout) {
    std::string out;
    auto line = [&out](const std::string &key, const std::string &value) { out += key + "=" + value + "\n"; };
    line("flash.kind", "alternate");
    line("flash.units", std::to_string(kAlternateUnits));
    line("flash.unit_size", std::to_string(kAlternateUnitSize));
    // Devices are numbered mtd0 upward in layout order; units are exact, since every size is a
    // whole number of units.
    for (size_t i = 0; i < layout.partitions.size(); ++i) {
        const std::string device = "mtd" + std::to_string(i);
        line(device + ".name", layout.partitions[i].name);
        line(device + ".units", std::to_string(layout.partitions[i].size / kAlternateUnitSize));
        line(device + ".data_len", std::to_string(layout.dataLengths[i]));
    }
    return out;
}

} // namespace boardsim
