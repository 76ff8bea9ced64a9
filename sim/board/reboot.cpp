/*
 * Reboots a board from the outside: under the state lock it reads the key=value state file and,
 * for NOR flash, merges each /dev/mtdN file back into one flash image. Partitions are then moved
 * to the places their FIS directory entries give, the device files are refilled from the image,
 * and every partition is marked locked. Back in RebootBoard the fault and tracking keys are
 * dropped, the uptime is reset and the state is written. Only after that are the power-cut
 * rebuild, the durability store removal and the emptying of /tmp done. RebootNorFlash changes the
 * parsed state in place, and RebootBoard writes those changes out afterwards.
 */
#include "reboot.h"

#include "files.h"
#include "flash_layout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace boardsim {

namespace {

// The fake kernel's files (sim/kernel): the state, its lock and the
// whole flash.
constexpr const char *kState = "/.boardsim/state";
constexpr const char *kStateLock = "/.boardsim/state.lock";
constexpr const char *kFlashImage = "/.boardsim/flash";

// One key=value line of the state file; a vector of these keeps the file's order, so writing it
// back changes only what was set.
struct StateLine {
    std::string key, value;
};

// Splits on the first '=' only, so a value may itself hold '='; lines without '=' are dropped, and
// a last line without a newline is still read.
std::vector<StateLine> ParseState(std::string_view text) {
    std::vector<StateLine> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) lines.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
    }
    return lines;
}

// With duplicate keys the first one wins, here and in Set; Set appends a new key at the end.
std::optional<std::string> Get(const std::vector<StateLine> &state, const std::string &key) {
    for (const auto &line : state)
        if (line.key == key) return line.value;
    return std::nullopt;
}

void Set(std::vector<StateLine> &state, const std::string &key, const std::string &value) {
    for (auto &line : state)
        if (line.key == key) {
            line.value = value;
            return;
        }
    state.push_back({key, value});
}

// The address is the text before the first blank and the size is everything after it, each read by
// ParseFlashNumber; either failing rejects the whole range.
bool ParseRange(const std::string &text, uint64_t *address, uint64_t *size) {
    size_t blank = text.find(' ');
    if (blank == std::string::npos) return false;
    auto a = ParseFlashNumber(std::string_view(text).substr(0, blank));
    auto s = ParseFlashNumber(std::string_view(text).substr(blank + 1));
    if (!a || !s) return false;
    *address = *a;
    *size = *s;
    return true;
}

// Rewrites a device file in place (a board binds each one): with the
// system calls themselves, so that inside a board the fake kernel's flash
// semantics do not apply to what is the flash's own content.
bool RewriteDevice(const std::string &path, const std::string &bytes) {
    int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        long n = ::syscall(SYS_write, fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Success needs every byte written and a clean close; a zero-length write or an error other
    // than EINTR ends the loop early and fails here.
    return ::close(fd) == 0 && done == bytes.size();
}

// Holds the state lock that every process changing the state takes.
class StateLock {
public:
    // Creates the lock file if needed and blocks for the exclusive flock, retrying on EINTR; any
    // other error leaves fd_ at -1, so Ok() reports false.
    explicit StateLock(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~StateLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    bool Ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Declared ahead so that RebootBoard can call it before its definition below.
bool RebootNorFlash(const std::string &root, std::vector<StateLine> &state, std::vector<std::string> *notes,
                    std::string *error);

} // namespace

bool RebootBoard(const std::string &root, std::vector<std::string> *notes, std::string *error, PowerCut cut) {
    auto fail = [error](const std::string &message) {
        *error = message;
        return false;
    };
    // The lock lives to the end of the function, so the state write, the power-cut rebuild and the
    // cleanup all happen under it.
    StateLock lock(root + kStateLock);
    if (!lock.Ok()) return fail("cannot lock the board's state " + root + kStateLock);
    auto text = ReadWholeFile(root + kState);
    if (!text) return fail("no board at " + root + " (missing .boardsim/state)");
    // A state without flash.kind is treated as NOR flash, because an empty optional never equals
    // "alternate".
    std::vector<StateLine> state = ParseState(*text);

    // The alternate flash's driver keeps its partition table on the flash:
    // a boot finds it as it was.
    if (Get(state, "flash.kind") != "alternate" && !RebootNorFlash(root, state, notes, error)) return false;
    // The mtd ranges and locks that RebootNorFlash has just set survive the filter; only fault.*
    // keys, power.track and count.change are dropped.
    std::vector<StateLine> kept;
    for (auto &line : state)
        if (!line.key.starts_with("fault.") && line.key != "power.track" && line.key != "count.change")
            kept.push_back(std::move(line));
    // Appended when the state had no uptime line.
    Set(kept, "uptime", "0");
    std::string out;
    for (const auto &line : kept) out += line.key + "=" + line.value + "\n";
    if (!WriteWholeFile(root + kState, out)) return fail("cannot write the board's state");
    // The files as the power cut left them, from what was tracked; then
    // the tracking is over.
    if (!RebuildAfterPowerCut(root, cut, error)) return false;
    if (!ForgetDurableStore(root)) return fail("cannot remove the board's durability store");
    if (!EmptyDirectory(root + "/tmp")) return fail("cannot empty /tmp of the board");
    return true;
}

namespace {

// The NOR flash after a boot: every partition's bytes back into the flash,
// the driver's partition table rebuilt from the FIS directory, every
// partition locked.
bool RebootNorFlash(const std::string &root, std::vector<StateLine> &state, std::vector<std::string> *notes,
                    std::string *error) {
    auto fail = [error](const std::string &message) {
        *error = message;
        return false;
    };
    // The erase size must be nonzero because it is used as a divisor in the alignment checks
    // below.
    uint64_t spanStart = 0, spanSize = 0;
    auto span = Get(state, "flash.span");
    auto erase = ParseFlashNumber(Get(state, "flash.erase_size").value_or(""));
    if (!span || !ParseRange(*span, &spanStart, &spanSize) || !erase || *erase == 0)
        return fail("the board at " + root + " has no flash");

    // Every partition's bytes back into the flash at its present place.
    struct Device {
        int index;
        std::string name;
        uint64_t address, size;
        std::string bytes;
    };
    std::vector<Device> devices;
    // Indexes without an mtdN.range line are skipped, so gaps are allowed; each range must lie
    // fully inside the span.
    for (int i = 0; i < static_cast<int>(kMaxPartitions); ++i) {
        const std::string prefix = "mtd" + std::to_string(i);
        auto range = Get(state, prefix + ".range");
        if (!range) continue;
        Device d{i, Get(state, prefix + ".name").value_or(""), 0, 0, {}};
        if (!ParseRange(*range, &d.address, &d.size) || d.address < spanStart ||
            d.address + d.size > spanStart + spanSize)
            return fail("bad range of " + prefix + " in the state");
        auto bytes = ReadWholeFile(root + "/dev/" + prefix);
        if (!bytes) return fail("cannot read /dev/" + prefix + " of the board");
        d.bytes = std::move(*bytes);
        devices.push_back(std::move(d));
    }
    // A missing image starts empty and is padded with 0xFF to the span size. Each device then
    // overwrites at most its own size, so a short device file leaves the rest of its range as the
    // image had it.
    std::string flash = ReadWholeFile(root + kFlashImage).value_or("");
    flash.resize(spanSize, '\xFF');
    for (const auto &d : devices)
        flash.replace(d.address - spanStart, std::min<uint64_t>(d.size, d.bytes.size()),
                      d.bytes.substr(0, std::min<uint64_t>(d.size, d.bytes.size())));

    // The partition table RedBoot hands over: the FIS directory's entries.
    std::vector<FisRecord> directory;
    // The directory comes from the device named by flash.fis; without it, or when it names no
    // present device, the directory stays empty and every partition keeps its place.
    auto fis = Get(state, "flash.fis");
    for (const auto &d : devices)
        if (fis && *fis == "mtd" + std::to_string(d.index)) directory = ParseFisDirectory(d.bytes);
    for (auto &d : devices) {
        const FisRecord *entry = nullptr;
        for (const auto &e : directory)
            if (!entry && SameFisName(e.name, d.name)) entry = &e;
        // For example, with an erase size of 0x20000 an entry of size 0x60000 is usable, but one
        // of size 0x30000 leaves a remainder of 0x10000 and is noted instead.
        const bool usable = entry && entry->size != 0 && entry->address % *erase == 0 && entry->size % *erase == 0 &&
                            entry->address >= spanStart &&
                            static_cast<uint64_t>(entry->address) + entry->size <= spanStart + spanSize;
        if (!usable) {
            notes->push_back("/dev/mtd" + std::to_string(d.index) + " " + d.name +
                             ": no usable FIS entry, the partition keeps its place");
            continue;
        }
        d.address = entry->address;
        d.size = entry->size;
    }

    // The image is written before any device, so a failure here leaves every /dev/mtdN as it was.
    if (!WriteWholeFile(root + kFlashImage, flash)) return fail("cannot write the board's flash");
    for (const auto &d : devices) {
        const std::string prefix = "mtd" + std::to_string(d.index);
        // Refilled from the image at the new range, so a partition that moved shows the flash
        // content found there, not its own old bytes.
        if (!RewriteDevice(root + "/dev/" + prefix, flash.substr(d.address - spanStart, d.size)))
            return fail("cannot write /dev/" + prefix + " of the board");
        Set(state, prefix + ".range", Hex(d.address) + " " + Hex(d.size));
        Set(state, prefix + ".locked", "yes");
    }
    return true;
}

} // namespace

} // namespace boardsim
