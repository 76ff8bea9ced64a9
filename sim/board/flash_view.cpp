/*
 * Reads a simulated board's flash from its root directory and prints it. ReadState loads the
 * key=value state, and ShowFlash reads and hashes each /dev/mtdN it names and matches it to the
 * FIS directory; for an alternate flash it calls ShowAlternateFlash instead. Both paths collect
 * PartitionView records, package marks and a PictureInput, then call FinishView. FinishView prints
 * the neither summary and the changes since a snapshot, and writes a new snapshot and the SVG.
 * Contents are judged by prefix match against package images and old images rebuilt from the
 * profile.
 */
#include "flash_view.h"

#include "files.h"
#include "flash_svg.h"
#include "flash_layout.h"
#include "profile.h"

#include <map>
#include <nettle/sha2.h>
#include <string_view>

namespace boardsim {

namespace {

// ParseSnapshot rejects any text that does not begin with exactly this line, so changing it makes
// existing snapshot files unreadable.
constexpr const char *kSnapshotHeader = "# boardsim flash snapshot: device, name, address, size, data length, "
                                        "SHA-256 of the data, SHA-256 of the device\n";
// Digits of a digest shown in the table, and what the column is.
constexpr size_t kShortDigest = 16;
// The 16 spelled out here is kShortDigest; the two must change together.
constexpr const char *kPartitionsCaption =
    "partitions (data digest: the first 16 hex digits of the SHA-256 of the data length bytes):\n";

// Prints on stderr with the program prefix and returns 1, the view's failure code, so callers can
// write return Fail(...).
int Fail(const std::string &message) {
    std::fprintf(stderr, "boardsim: %s\n", message.c_str());
    return 1;
}

// Lower-case hexadecimal SHA-256 computed with nettle, 64 characters: the tables show its first
// kShortDigest digits and snapshots keep all of it.
std::string Sha256(std::string_view bytes) {
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t *>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// One key=value per line, split at the first '=' so values may contain '='. Lines without '=' are
// skipped, a later duplicate key overwrites the earlier one, and a missing file gives an empty
// map. "flash.span=0x0 0x1000000" gives the key flash.span and the value "0x0 0x1000000".
std::map<std::string, std::string> ReadState(const std::string &root) {
    std::map<std::string, std::string> state;
    auto text = ReadWholeFile(root + "/.boardsim/state");
    if (!text) return state;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a trailing newline is still parsed.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) state[std::string(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return state;
}

// "ADDR SIZE"
bool ParseRange(const std::string &text, uint64_t *address, uint64_t *size) {
    // Splits at the first space; both halves must parse, or neither output is written.
    size_t space = text.find(' ');
    if (space == std::string::npos) return false;
    auto a = ParseFlashNumber(std::string_view(text).substr(0, space));
    auto s = ParseFlashNumber(std::string_view(text).substr(space + 1));
    if (!a || !s) return false;
    *address = *a;
    *size = *s;
    return true;
}

// At least eight hex digits, to fill the tables' 10-character columns.
std::string Hex8(uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string Device(int index) { return "/dev/mtd" + std::to_string(index); }

// The package directory: a host path, or a path inside the board.
std::optional<std::string> PackageDir(const std::string &root, const std::string &path) {
    // A host directory wins over the same path inside the board, and only absolute paths are tried
    // under root.
    if (IsDirectory(path)) return path;
    if (!path.empty() && path[0] == '/' && IsDirectory(root + path)) return root + path;
    return std::nullopt;
}

// The old images the board was made with, by partition name: what
// `boardsim create` wrote into each partition but the FIS directory's.
std::map<std::string, std::string> OldImages(const std::string &root) {
    // Rebuilds each image from the partition's name, the profile's build number and the layout's
    // data length, rather than reading the board. A missing profile or a layout that fails to
    // build gives an empty map, and then no partition has an old image.
    std::map<std::string, std::string> images;
    auto profile = LoadProfile(root);
    std::string error;
    auto layout = profile ? BuildFlashLayout(profile->Flash(), &error) : std::nullopt;
    if (!layout) return images;
    for (size_t i = 0; i < layout->partitions.size(); ++i)
        if (static_cast<int>(i) != layout->fisDevice)
            images[layout->partitions[i].name] =
                ImageBytes(layout->partitions[i].name, std::to_string(profile->build), layout->dataLengths[i]);
    return images;
}

// True when bytes starts with image; whatever follows the image in the partition is ignored.
bool Holds(const std::string &bytes, const std::string &image) {
    return image.size() <= bytes.size() && bytes.compare(0, image.size(), image) == 0;
}

// What the package says of one partition. OLD is the partition's old
// image, or null for the FIS directory (whose content an update changes)
// and partitions the board was not made with; *NEITHER is set when the
// partition holds neither the old image nor the package's. LENGTH names
// the data length the partition's entry keeps.
std::string PackageMark(const std::string &packageDir, const PartitionView &p, const std::string &bytes,
                        const std::string *old, bool *neither, const char *length = "FIS data length") {
    *neither = false;
    // A partition the package's map does not name gets no verdict and is never counted as neither.
    const PartitionMapRow *row = PartitionMapRowByName(p.name);
    if (!row) return "not a partition of the map";
    // A partition with no old image counts as holding it, so it can only be reported as differing,
    // never as neither.
    const bool holdsOld = !old || Holds(bytes, *old);
    auto image = ReadWholeFile(packageDir + "/" + row->image);
    if (!image) {
        *neither = !holdsOld;
        return holdsOld ? "no image in the package" : "no image in the package, nor its old image";
    }
    if (!Holds(bytes, *image)) {
        *neither = !holdsOld;
        return holdsOld ? std::string("differs from ") + row->image
                        : std::string("holds neither ") + row->image + " nor its old image";
    }
    std::string mark = std::string("holds ") + row->image;
    // Holding the image is not enough: the partition needs a directory entry whose data length
    // equals the image size, otherwise the mark warns that the kept length is off.
    if (!p.inDirectory || p.dataLength != image->size()) mark += std::string(", not its ") + length;
    return mark;
}

// What a partition holds for the picture: its bytes (NOW) or, for a
// snapshot, the digest of its data (BEFORE).
FlashContent ContentOf(const PartitionView &p, int fisDevice, const std::optional<std::string> &packageDir,
                       const std::map<std::string, std::string> &oldImages, const std::string *bytes) {
    // The FIS directory's device always draws as the directory; the alternate flash passes -1, so
    // none of its partitions does.
    if (p.device == fisDevice) return FlashContent::kDirectory;
    const std::string *old = nullptr;
    // If several names match, the last one wins.
    for (const auto &[name, image] : oldImages)
        if (SameFisName(name, p.name)) old = &image;
    // With bytes, held means a prefix match as in Holds. For a snapshot only the digest of the
    // data length bytes is known, so an image counts as held only when its whole SHA-256 equals
    // that digest, which needs the data length to equal the image size.
    auto holds = [&](const std::string &image) { return bytes ? Holds(*bytes, image) : Sha256(image) == p.dataDigest; };
    const PartitionMapRow *row = PartitionMapRowByName(p.name);
    if (packageDir && row) {
        auto image = ReadWholeFile(*packageDir + "/" + row->image);
        // The package image is tried first, so a partition that matches both images is drawn as
        // the package's.
        if (image && holds(*image)) return FlashContent::kPackageImage;
    }
    // With neither the package image nor an old image to compare against, the partition is drawn
    // grey, as not compared.
    if (!old) return FlashContent::kUnknown;
    return holds(*old) ? FlashContent::kOldImage : FlashContent::kNeither;
}

// What the picture (--svg) needs besides the partitions: the flash's span,
// the device of the FIS directory (-1: none), the package and old images
// that tell what a partition holds, and what each partition holds now.
struct PictureInput {
    uint64_t spanStart = 0;
    uint64_t spanSize = 0;
    int fisDevice = -1;
    // Bound to the caller's objects, which must outlive the PictureInput; FinishView reads them to
    // judge the snapshot column.
    const std::optional<std::string> &packageDir;
    const std::map<std::string, std::string> &oldImages;
    // Filled in step with the partitions vector, and only when --svg is given, so it is empty
    // otherwise.
    std::vector<FlashContent> now;
};

// The end of the view: with a package, the partitions that hold NEITHER
// image; the lines that say what happened to each partition since BEFORE;
// the snapshot to SAVE; the picture to draw. 0 or 1.
int FinishView(const std::vector<PartitionView> &partitions, const std::vector<std::string> &neither,
               const std::optional<std::vector<PartitionView>> &before, const FlashViewOptions &options,
               PictureInput &picture, std::FILE *out);

// The alternate flash: the driver's partitions, one after the other, in
// units, and which image each holds: the package's, the old one the board
// was made with, or neither.
int ShowAlternateFlash(const std::string &root, std::map<std::string, std::string> &state,
                       const std::optional<std::string> &packageDir,
                       const std::optional<std::vector<PartitionView>> &before, const FlashViewOptions &options,
                       std::FILE *out) {
    // state is non-const because operator[] inserts an empty value for a missing key, and an empty
    // value then fails to parse.
    auto units = ParseFlashNumber(state["flash.units"]);
    auto unitSize = ParseFlashNumber(state["flash.unit_size"]);
    if (!units || !unitSize || *unitSize == 0) return Fail("the board at " + root + " has no flash");
    const std::map<std::string, std::string> oldImages = OldImages(root);
    // The alternate flash's span starts at 0 and is units times unit size long.
    PictureInput picture{0, *units * *unitSize, -1, packageDir, oldImages, {}};

    std::vector<PartitionView> partitions;
    std::vector<uint64_t> partitionUnits;
    std::vector<std::string> marks, neither;
    uint64_t offset = 0;
    // Partitions are laid end to end in device order: each address is the sum of the sizes before
    // it, and devices without a units key are skipped without a gap. With 64 KiB units, mtd0 of 2
    // units and mtd2 of 3 units get addresses 0 and 0x20000.
    for (int i = 0; i < static_cast<int>(kMaxPartitions); ++i) {
        const std::string prefix = "mtd" + std::to_string(i);
        auto count = ParseFlashNumber(state[prefix + ".units"]);
        if (!count) continue;
        auto bytes = ReadWholeFile(root + "/dev/" + prefix);
        if (!bytes) return Fail("cannot read " + Device(i) + " of the board");
        PartitionView p;
        p.device = i;
        p.name = state[prefix + ".name"];
        p.address = static_cast<uint32_t>(offset);
        p.size = static_cast<uint32_t>(*count * *unitSize);
        // A missing data length reads as 0, so the data digest is that of no bytes.
        p.dataLength = static_cast<uint32_t>(ParseFlashNumber(state[prefix + ".data_len"]).value_or(0));
        p.inDirectory = true; // the driver's table has every partition
        // A data length past the end of the device is cut to the device.
        std::string_view data = std::string_view(*bytes).substr(0, std::min<size_t>(p.dataLength, bytes->size()));
        p.dataDigest = Sha256(data);
        p.deviceDigest = Sha256(*bytes);
        const std::string *old = nullptr;
        for (const auto &[name, image] : oldImages)
            if (SameFisName(name, p.name)) old = &image;
        std::string mark;
        if (packageDir) {
            bool none = false;
            // This flash has no FIS directory, so the mark names the state's plain data length
            // instead.
            mark = PackageMark(*packageDir, p, *bytes, old, &none, "data length");
            if (none) neither.push_back(Device(i) + " " + p.name);
        } else if (old && Holds(*bytes, *old)) {
            mark = "holds its old image";
        } else {
            // Without a package the choices are the old image, erased flash (every byte 0xFF,
            // which includes an empty device) or neither.
            mark = bytes->find_first_not_of('\xFF') == std::string::npos ? "erased" : "holds neither its old image nor erased flash";
        }
        if (options.svg) picture.now.push_back(ContentOf(p, -1, packageDir, oldImages, &*bytes));
        offset += p.size;
        partitionUnits.push_back(*count);
        marks.push_back(mark);
        partitions.push_back(std::move(p));
    }

    // Units in partitions, rounded down; free is shown as 0 rather than wrapping when partitions
    // claim more than the flash.
    const uint64_t used = offset / *unitSize;
    std::fprintf(out, "alternate flash: %llu units of %llu KiB, %llu in partitions, %llu free\n",
                 static_cast<unsigned long long>(*units), static_cast<unsigned long long>(*unitSize / 1024),
                 static_cast<unsigned long long>(used),
                 static_cast<unsigned long long>(used < *units ? *units - used : 0));
    std::fputs(kPartitionsCaption, out);
    std::fprintf(out, "  %-10s %-16s %-10s  %5s  %-10s  %-10s  %-16s  %s\n", "device", "name", "offset", "units",
                 "size", "data len", "data digest", "image");
    for (size_t k = 0; k < partitions.size(); ++k) {
        const PartitionView &p = partitions[k];
        std::fprintf(out, "  %-10s %-16s %s  %5llu  %s  %s  %s  %s\n", Device(p.device).c_str(), p.name.c_str(),
                     Hex8(p.address).c_str(), static_cast<unsigned long long>(partitionUnits[k]), Hex8(p.size).c_str(),
                     Hex8(p.dataLength).c_str(), p.dataDigest.substr(0, kShortDigest).c_str(), marks[k].c_str());
    }
    return FinishView(partitions, neither, before, options, picture, out);
}

} // namespace

// One tab-separated line per partition after the header, with full digests and hex numbers that
// ParseSnapshot reads back. locked and inDirectory are not kept, so parsed partitions have their
// defaults.
std::string FormatSnapshot(const std::vector<PartitionView> &partitions) {
    std::string out = kSnapshotHeader;
    for (const auto &p : partitions)
        out += "mtd" + std::to_string(p.device) + "\t" + p.name + "\t" + Hex(p.address) + "\t" + Hex(p.size) + "\t" +
               Hex(p.dataLength) + "\t" + p.dataDigest + "\t" + p.deviceDigest + "\n";
    return out;
}

std::optional<std::vector<PartitionView>> ParseSnapshot(const std::string &text) {
    if (!text.starts_with(kSnapshotHeader)) return std::nullopt;
    std::vector<PartitionView> partitions;
    std::string_view rest = std::string_view(text).substr(std::string_view(kSnapshotHeader).size());
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        std::vector<std::string_view> fields;
        // Splits at every tab and keeps empty fields; an empty line gives one field and fails the
        // count below, while the newline after the last line does not, since rest is then empty.
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // One malformed line rejects the whole snapshot rather than being skipped.
        if (fields.size() != 7 || !fields[0].starts_with("mtd")) return std::nullopt;
        auto device = ParseFlashNumber(fields[0].substr(3));
        auto address = ParseFlashNumber(fields[2]);
        auto size = ParseFlashNumber(fields[3]);
        auto length = ParseFlashNumber(fields[4]);
        if (!device || *device >= kMaxPartitions || !address || !size || !length) return std::nullopt;
        PartitionView p;
        p.device = static_cast<int>(*device);
        p.name = fields[1];
        // Numbers are cut to 32 bits, as PartitionView keeps them.
        p.address = static_cast<uint32_t>(*address);
        p.size = static_cast<uint32_t>(*size);
        p.dataLength = static_cast<uint32_t>(*length);
        p.dataDigest = fields[5];
        p.deviceDigest = fields[6];
        partitions.push_back(std::move(p));
    }
    return partitions;
}

// Partitions are matched by device number only, so one that changed device shows up as gone plus
// new. Lines follow the order of NOW, then come the devices of BEFORE that are missing from NOW.
std::vector<std::string> DescribeChanges(const std::vector<PartitionView> &before,
                                         const std::vector<PartitionView> &now) {
    std::vector<std::string> lines;
    auto label = [](const PartitionView &p) {
        char text[48];
        std::snprintf(text, sizeof text, "%-10s %-16s", Device(p.device).c_str(), p.name.c_str());
        return std::string(text);
    };
    for (const auto &p : now) {
        const PartitionView *old = nullptr;
        for (const auto &b : before)
            if (b.device == p.device) old = &b;
        if (!old) {
            lines.push_back(label(p) + "new");
            continue;
        }
        std::vector<std::string> changes;
        if (old->name != p.name) changes.push_back("renamed from " + old->name);
        if (old->address != p.address) changes.push_back("moved " + Hex8(old->address) + " -> " + Hex8(p.address));
        if (old->size != p.size)
            changes.push_back(std::string(p.size > old->size ? "grew " : "shrank ") + Hex8(old->size) + " -> " +
                              Hex8(p.size));
        // A changed whole-device digest counts as written; a data length change with identical
        // bytes, such as a new FIS entry, is reported on its own.
        if (old->deviceDigest != p.deviceDigest) {
            std::string written = "written";
            if (old->dataLength != p.dataLength)
                written += " (data length " + Hex8(old->dataLength) + " -> " + Hex8(p.dataLength) + ")";
            changes.push_back(written);
        } else if (old->dataLength != p.dataLength) {
            changes.push_back("data length " + Hex8(old->dataLength) + " -> " + Hex8(p.dataLength));
        }
        std::string line = label(p);
        if (changes.empty()) line += "left alone";
        for (size_t i = 0; i < changes.size(); ++i) line += (i ? ", " : "") + changes[i];
        lines.push_back(line);
    }
    for (const auto &b : before) {
        bool kept = false;
        for (const auto &p : now) kept = kept || p.device == b.device;
        if (!kept) lines.push_back(label(b) + "gone");
    }
    return lines;
}

// The board, state, package directory and snapshot are all checked before anything is printed, so
// a bad option fails with no partial output; only then does the alternate flash branch off.
int ShowFlash(const std::string &root, const FlashViewOptions &options, std::FILE *out) {
    if (!Exists(root + "/.boardsim/profile")) return Fail("no board at " + root + " (missing .boardsim/profile)");
    auto state = ReadState(root);
    uint64_t spanStart = 0, spanSize = 0;
    auto eraseSize = ParseFlashNumber(state["flash.erase_size"]);
    const bool alternate = state["flash.kind"] == "alternate";
    // An alternate flash needs neither a span nor an erase size.
    if (!alternate && (!ParseRange(state["flash.span"], &spanStart, &spanSize) || !eraseSize))
        return Fail("the board at " + root + " has no flash");

    std::optional<std::string> packageDir;
    if (options.package) {
        packageDir = PackageDir(root, *options.package);
        if (!packageDir) return Fail("no package directory " + *options.package);
    }
    std::optional<std::vector<PartitionView>> before;
    if (options.diff) {
        auto text = ReadWholeFile(*options.diff);
        if (text) before = ParseSnapshot(*text);
        if (!before) return Fail("not a flash snapshot: " + *options.diff);
    }
    if (alternate) return ShowAlternateFlash(root, state, packageDir, before, options, out);

    // The directory RedBoot reads.
    std::vector<FisRecord> directory;
    int fisDevice = -1;
    // flash.fis names the directory's device as mtdN; any other value, or N out of range, means
    // there is no directory.
    const std::string &fis = state["flash.fis"];
    if (fis.starts_with("mtd")) {
        auto index = ParseFlashNumber(std::string_view(fis).substr(3));
        if (index && *index < kMaxPartitions) fisDevice = static_cast<int>(*index);
    }
    if (fisDevice >= 0) {
        auto bytes = ReadWholeFile(root + "/dev/mtd" + std::to_string(fisDevice));
        if (!bytes) return Fail("cannot read " + Device(fisDevice) + " of the board");
        directory = ParseFisDirectory(*bytes);
    }

    std::fprintf(out, "flash %s..%s (%llu KiB), erase block %s\n", Hex8(spanStart).c_str(),
                 Hex8(spanStart + spanSize - 1).c_str(), static_cast<unsigned long long>(spanSize / 1024),
                 Hex(*eraseSize).c_str());
    if (fisDevice < 0) {
        std::fprintf(out, "no FIS directory\n");
    } else {
        std::fprintf(out, "FIS directory (%s, %zu entries):\n", Device(fisDevice).c_str(), directory.size());
        std::fprintf(out, "  %-16s %-10s  %-10s  %s\n", "name", "flash addr", "size", "data len");
        for (const auto &e : directory)
            std::fprintf(out, "  %-16s %s  %s  %s\n", e.name.c_str(), Hex8(e.address).c_str(), Hex8(e.size).c_str(),
                         Hex8(e.dataLength).c_str());
    }

    // The partitions the driver knows.
    std::vector<PartitionView> partitions;
    std::vector<std::string> marks, notes, neither;
    // Old images are rebuilt only when a package or the picture needs them.
    const std::map<std::string, std::string> oldImages =
        packageDir || options.svg ? OldImages(root) : std::map<std::string, std::string>();
    PictureInput picture{spanStart, spanSize, fisDevice, packageDir, oldImages, {}};
    // Devices are probed up to kMaxPartitions; a device with no range key in the state is absent.
    for (int i = 0; i < static_cast<int>(kMaxPartitions); ++i) {
        const std::string prefix = "mtd" + std::to_string(i);
        auto range = state.find(prefix + ".range");
        if (range == state.end()) continue;
        uint64_t address = 0, size = 0;
        if (!ParseRange(range->second, &address, &size)) return Fail("bad range of " + prefix + " in the state");
        auto bytes = ReadWholeFile(root + "/dev/" + prefix);
        if (!bytes) return Fail("cannot read " + Device(i) + " of the board");
        PartitionView p;
        p.device = i;
        p.name = state[prefix + ".name"];
        p.address = static_cast<uint32_t>(address);
        p.size = static_cast<uint32_t>(size);
        p.locked = state[prefix + ".locked"] == "yes";
        // The first FIS entry with a matching name sets the data length and later matches are
        // ignored; a differing address or size only adds a note, and the driver's range is kept.
        for (const auto &e : directory) {
            if (p.inDirectory || !SameFisName(e.name, p.name)) continue;
            p.inDirectory = true;
            p.dataLength = e.dataLength;
            if (e.address != p.address || e.size != p.size)
                notes.push_back(Device(i) + " " + p.name + ": the FIS entry says " + Hex8(e.address) + " size " +
                                Hex8(e.size));
        }
        if (!p.inDirectory) notes.push_back(Device(i) + " " + p.name + ": no FIS entry");
        if (bytes->size() != size)
            notes.push_back(Device(i) + " " + p.name + ": the device holds " + std::to_string(bytes->size()) +
                            " bytes");
        // The data length comes from the directory entry, or is 0 without one, and is cut to the
        // bytes the device holds.
        std::string_view data = std::string_view(*bytes).substr(0, std::min<size_t>(p.dataLength, bytes->size()));
        p.dataDigest = Sha256(data);
        p.deviceDigest = Sha256(*bytes);
        if (packageDir) {
            const std::string *old = nullptr;
            for (const auto &[name, image] : oldImages)
                if (SameFisName(name, p.name)) old = &image;
            bool none = false;
            marks.push_back(PackageMark(*packageDir, p, *bytes, old, &none));
            if (none) neither.push_back(Device(i) + " " + p.name);
        } else {
            // An empty mark keeps marks indexed like partitions.
            marks.push_back("");
        }
        if (options.svg) picture.now.push_back(ContentOf(p, fisDevice, packageDir, oldImages, &*bytes));
        partitions.push_back(std::move(p));
    }

    std::fputs(kPartitionsCaption, out);
    // The package column appears only with a package.
    std::fprintf(out, "  %-10s %-16s %-10s  %-10s  %-10s  %-8s  %s\n", "device", "name", "flash addr", "size",
                 "data len", "lock", packageDir ? "data digest       package" : "data digest");
    for (size_t k = 0; k < partitions.size(); ++k) {
        const PartitionView &p = partitions[k];
        std::string line = "  ";
        char cells[160];
        std::snprintf(cells, sizeof cells, "%-10s %-16s %s  %s  %s  %-8s  %s", Device(p.device).c_str(),
                      p.name.c_str(), Hex8(p.address).c_str(), Hex8(p.size).c_str(), Hex8(p.dataLength).c_str(),
                      p.locked ? "locked" : "unlocked", p.dataDigest.substr(0, kShortDigest).c_str());
        line += cells;
        if (packageDir) line += "  " + marks[k];
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (const auto &note : notes) std::fprintf(out, "note: %s\n", note.c_str());
    return FinishView(partitions, neither, before, options, picture, out);
}

namespace {

// Runs after either table. The neither summary prints whenever --package was given, even when the
// list is empty; the changes need a snapshot. Then come the --save and --svg writes, each of which
// returns 1 if the write fails. A snapshot column is drawn to the left of now.
int FinishView(const std::vector<PartitionView> &partitions, const std::vector<std::string> &neither,
               const std::optional<std::vector<PartitionView>> &before, const FlashViewOptions &options,
               PictureInput &picture, std::FILE *out) {
    if (options.package) {
        std::string list;
        for (const auto &item : neither) list += (list.empty() ? "" : ", ") + item;
        std::fprintf(out, "neither the old nor the package's image: %s\n", list.empty() ? "none" : list.c_str());
    }
    if (before) {
        std::fprintf(out, "since %s:\n", options.diff->c_str());
        for (const auto &line : DescribeChanges(*before, partitions)) std::fprintf(out, "  %s\n", line.c_str());
    }
    if (options.save && !WriteWholeFile(*options.save, FormatSnapshot(partitions))) return 1;
    if (options.svg) {
        std::vector<FlashSvgColumn> columns;
        if (before) {
            FlashSvgColumn then{"before (" + *options.diff + ")", *before, {}};
            for (const auto &p : *before)
                then.contents.push_back(ContentOf(p, picture.fisDevice, picture.packageDir, picture.oldImages, nullptr));
            columns.push_back(std::move(then));
        }
        // picture.now is moved into the column, so a PictureInput serves one FinishView call.
        columns.push_back(FlashSvgColumn{before ? "now" : "", partitions, std::move(picture.now)});
        if (!WriteWholeFile(*options.svg, FlashSvg(picture.spanStart, picture.spanSize, columns))) return 1;
    }
    return 0;
}

} // namespace

} // namespace boardsim
