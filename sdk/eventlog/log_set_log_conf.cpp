// The event log's settings: the file and largest size of each log class, in
// /etc/vexalog.conf, and the defaults that stand when it lacks them.
#define VEXA_MODULE "log_set_log_conf"
#include "eventlog_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace vexa::eventlog {

namespace {

// The system log entry, used for both classes 1 and 2 so that they resolve to one path and one
// size key; its default largest size is 131072 bytes.
const LogClass kSysLog = {"syslogfile", "/var/log/vexasys.log", "syslogfilesize_MAX", 131072};
// Indexed by class minus one; entry 4 has null keys, so FindLogClass returns null for that class.
const LogClass kClasses[] = {
    kSysLog, // 1
    kSysLog, // 2
    {"connlogfile", "/var/log/vexaconn.log", "connlogfilesize_MAX", 65536},
    {nullptr, nullptr, nullptr, 0}, // 4: no file
    {"bkplogfile", "/var/log/vexabackup.log", "bkplogfilesize_MAX", 65536},
    {"copylogfile", "/var/log/vexacopy.log", "copylogfilesize_MAX", 65536},
    {"netbkplogfile", "/var/log/vexanetbkp.log", "netbkplogfilesize_MAX", 65536},
    {"viglogfile", "/var/log/vexavig.log", "viglogfilesize_MAX", 65536},
};

// The lines of a new settings file: key, tab, "=", tab, quoted value.
const char *const kConfKeys[][2] = {
    {"syslogfile", "/var/log/vexasys.log"},     {"syslogfilesize_MAX", nullptr},
    {"manlogfile", "/var/log/vexaman1.log"},    {"manlogfilesize_MAX", nullptr},
    {"connlogfile", "/var/log/vexaconn.log"},   {"connlogfilesize_MAX", nullptr},
    {"bkplogfile", "/var/log/vexabackup.log"},  {"bkplogfilesize_MAX", nullptr},
    {"copylogfile", "/var/log/vexacopy.log"},   {"copylogfilesize_MAX", nullptr},
    {"netbkplogfile", "/var/log/vexanetbkp.log"}, {"netbkplogfilesize_MAX", nullptr},
    {"viglogfile", "/var/log/vexavig.log"},     {"viglogfilesize_MAX", nullptr},
};
// The size written into every size key of a new settings file, the system log's included, though
// its default in kClasses is 131072.
constexpr int kDefaultSizeWritten = 65536;

} // namespace

const LogClass *FindLogClass(int logClass) {
    // Rejects classes outside 1 to 8 and class 4, whose pathKey is null.
    if (logClass < 1 || logClass > 8 || !kClasses[logClass - 1].pathKey) return nullptr;
    return &kClasses[logClass - 1];
}

const char *ChangeSizePath(int logClass) {
    // The manual class is shrunk at a fixed path of its own, the one a new settings file gives the
    // manlogfile key.
    if (logClass == VEXALOG_CLASS_MAN) return "/var/log/vexaman1.log";
    const LogClass *c = FindLogClass(logClass);
    return c ? c->defaultPath : nullptr;
}

} // namespace vexa::eventlog

// Writes a new settings file holding every key of kConfKeys with its default, and returns 0, or -1
// with the error set.
extern "C" int VLIBLogSetLogConf(void) {
    std::string text;
    try {
        for (const auto &line : vexa::eventlog::kConfKeys) {
            // A null value marks a size key.
            const std::string value = line[1] ? line[1] : std::to_string(vexa::eventlog::kDefaultSizeWritten);
            text.append(line[0]).append("\t=\t\"").append(value).append("\"\n");
        }
    } catch (...) {
        VEXA_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Written whole beside the file and renamed over it.
    std::string temp = SZF_VEXALOG_CONF ".XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file with mode 0600, in the settings file's own
    // directory, so the rename below replaces it in one step.
    vexa::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        VEXA_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // The mode is set to 0644 and the data synced before the rename, so the settings file never
    // appears partly written.
    const bool written = vexa::eventlog::WriteAt(fd.get(), 0, text.data(), text.size()) &&
                         fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
    // On any failure the temporary file is removed and the old settings file stays as it was.
    if (!written || ::close(fd.release()) != 0 || std::rename(temp.c_str(), SZF_VEXALOG_CONF) != 0) {
        unlink(temp.c_str());
        VEXA_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}
