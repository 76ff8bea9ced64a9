// The package analysis: is the unpacked package a readable, newer build of
// this model, and does it fit? It also sets the switches that decide which
// later stages run.
#include "updater.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

namespace {

constexpr const char *kFunction = "ErrUPDTIAnalyze_WholeSystem";
constexpr const char *kInstalledVersion = "/etc.defaults/VERSION";
constexpr const char *kWriteable = "/writeable";
constexpr const char *kFisRepairModel = "quillmar_powerpc_k310+_1hd";
constexpr const char *kDefaultFs = "reiserfs";
// Model identifiers are compared on this many characters.
constexpr size_t kModelCompareLength = 32;
// Free space the writeable area of the old models needs, in MiB.
constexpr unsigned long long kWriteableMinMiB = 2;
// Last installed build that needs the writeable-area checks.
constexpr int kLastWriteableBuild = 261;
// Installed build whose flash directory may need repairing.
constexpr int kFisRepairBuild = 284;
// Last installed build whose kernel cannot reserve the flash driver buffer.
constexpr int kLastNoDriverBufferBuild = 350;

// Models of the old product line that keep their settings in /writeable.
constexpr const char *kOldLineModels[] = {"tarvo_ixp420_1hd", "quillmar_ixp420_1hd", "quillmar_powerpc_k310+_1hd",
                                          "tarvo_powerpc_1hd"};

// One version record as its texts.
struct Version {
    char szMajor[5] = "";
    char szMinor[5] = "";
    char szPhase[17] = "";
    char szBuild[9] = "";
    int major = 0;
    int build = 0;
};

// A key is there when it has a value that fits the buffer; an empty value
// counts as there.
template <size_t N>
bool ReadKey(const char *path, const char *key, char (&value)[N]) {
    return VLIBFileGetKeyValue(path, key, value, static_cast<int>(N), 0) > 0;
}

// Decimal conversion as the standard library does it: text that is not a
// number counts as 0.
long long ToNumber(const char *text) { return std::strtoll(text, nullptr, 10); }

// Reads the four version keys of PATH; MESSAGES are the logs of each key's
// failure, in key order. Returns false after logging the first failure.
bool ReadVersion(const char *path, Version &v, const char *const (&messages)[4]) {
    struct Key {
        const char *name;
        char *value;
        int size;
    };
    const Key keys[] = {{"majorversion", v.szMajor, sizeof v.szMajor},
                        {"minorversion", v.szMinor, sizeof v.szMinor},
                        {"buildphase", v.szPhase, sizeof v.szPhase},
                        {"buildnumber", v.szBuild, sizeof v.szBuild}};
    for (size_t i = 0; i < 4; ++i) {
        if (VLIBFileGetKeyValue(path, keys[i].name, keys[i].value, keys[i].size, 0) <= 0) {
            VLIBSyslog(LOG_ERR, messages[i], kFunction, __LINE__);
            return false;
        }
    }
    v.major = static_cast<int>(ToNumber(v.szMajor));
    v.build = static_cast<int>(ToNumber(v.szBuild));
    return true;
}

bool IsOldLineModel(const char *model) {
    for (const char *old : kOldLineModels)
        if (strcasecmp(model, old) == 0) return true;
    return false;
}

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The package's version file must be a non-empty regular file that its
// owner can read.
bool IsUsableVersionFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) && st.st_size > 0;
}

// The old models keep their settings in /writeable: the default file
// system must be recorded and the area must have room left.
int CheckWriteableArea() {
    gUpdate.fWriteableArea = true;

    char fs[80];
    if (!ReadKey(SZF_VEXA_INFO, "defaultfs", fs)) {
        VLIBSyslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", "updater", __LINE__, kFunction, "defaultfs",
                   SZF_VEXA_INFO);
        if (!ReadKey(SZF_VEXA_INFO_DEFS, "defaultfs", fs)) {
            VLIBSyslog(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", "updater", __LINE__, kFunction, "defaultfs",
                       SZF_VEXA_INFO_DEFS);
            std::snprintf(fs, sizeof fs, "%s", kDefaultFs);
        }
        if (VEXAINFOSetKeyValue("defaultfs", fs) != 0) {
            VLIBSyslog(LOG_ERR, "%s:%d(%s): can not set [%s=%s] to %s", "updater", __LINE__, kFunction, "defaultfs",
                       fs, SZF_VEXA_INFO);
            return UPDT_ERR_DEFAULT_FS;
        }
    }

    struct statfs sfs;
    if (statfs(kWriteable, &sfs) == 0) {
        unsigned long long freeMiB =
            static_cast<unsigned long long>(sfs.f_bavail) * static_cast<unsigned long long>(sfs.f_bsize) >> 20;
        if (freeMiB < kWriteableMinMiB) return UPDT_ERR_NO_SPACE;
    }
    return UPDT_OK;
}

} // namespace

extern "C" int ErrUPDTIAnalyze_WholeSystem(void) {
    char versionPath[sizeof gUpdate.szWorkDir + 16];
    std::snprintf(versionPath, sizeof versionPath, "%s/%s", gUpdate.szWorkDir, "VERSION");
    if (!IsUsableVersionFile(versionPath)) {
        VLIBSyslog(LOG_ERR, "%s(%d): the file [%s]", kFunction, __LINE__, versionPath);
        return UPDT_ERR_READ_PATCH_VER;
    }

    char orgModel[33];
    if (!ReadKey(SZF_VEXA_INFO_DEFS, "unique", orgModel)) return UPDT_ERR_READ_MOD;

    Version org;
    static const char *const kOrgMessages[4] = {
        "%s(%d): fail to read major version", "%s(%d): fail to read minor version",
        "%s(%d): fail to read buildphase", "%s(%d): fail to read buildnumber"};
    if (!ReadVersion(kInstalledVersion, org, kOrgMessages)) return UPDT_ERR_READ_VER;
    if (org.major == 0 || org.build == 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", kFunction, __LINE__);
        return UPDT_ERR_READ_VER;
    }
    gUpdate.installedBuild = org.build;

    char newModel[33];
    if (!ReadKey(versionPath, "unique", newModel)) return UPDT_ERR_READ_PATCH_MOD;

    Version pkg;
    static const char *const kNewMessages[4] = {
        "%s(%d): fail to read new major version", "%s(%d): fail to read new minor version",
        "%s(%d): fail to read new build phase", "%s(%d): fail to read new build number"};
    if (!ReadVersion(versionPath, pkg, kNewMessages)) return UPDT_ERR_READ_PATCH_VER;
    char szExtractSize[128];
    if (!ReadKey(versionPath, "extractsize", szExtractSize)) {
        VLIBSyslog(LOG_ERR, "%s(%d): fail to get patch size", kFunction, __LINE__);
        return UPDT_ERR_READ_PATCH_VER;
    }
    const int64_t extractSizeKiB = ToNumber(szExtractSize);
    if (pkg.major == 0 || pkg.build == 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): buildnumber or major version == 0", kFunction, __LINE__);
        return UPDT_ERR_READ_PATCH_VER;
    }

    if (pkg.major < 2 || org.major < 2) {
        VLIBSyslog(LOG_ERR, "%s:%d orgMajorVersion=%d", "updater", __LINE__, org.major);
        return UPDT_ERR_PATCH;
    }
    if (pkg.build <= org.build) {
        VLIBSyslog(LOG_ERR, "%s(%d): orgBuildNumber = %d, newBuildNumber=%d", kFunction, __LINE__, org.build,
                   pkg.build);
        return UPDT_ERR_VERSION;
    }
    if (orgModel[0] == '\0' || newModel[0] == '\0' || strncasecmp(orgModel, newModel, kModelCompareLength) != 0) {
        VLIBSyslog(LOG_ERR, "%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", kFunction, __LINE__, orgModel,
                   newModel);
        return UPDT_ERR_COMPANY;
    }

    if (org.build <= kLastWriteableBuild && IsOldLineModel(newModel) && IsDirectory(kWriteable)) {
        if (int result = CheckWriteableArea(); result != UPDT_OK) return result;
    }

    if (org.build == kFisRepairBuild) {
        if (gUpdate.fJunior && strncasecmp(orgModel, kFisRepairModel, kModelCompareLength) == 0)
            gUpdate.fFisRepair = true;
        gUpdate.fDriverBuffer = false;
    } else if (org.build <= kLastNoDriverBufferBuild) {
        gUpdate.fDriverBuffer = false;
    }

    if (UPDTCheckSystemPartition(extractSizeKiB) != 1) {
        UPDTMessageSet("System volume is insufficient to extract upgrade patch, please backup all files and restore "
                       "to factory default.");
        return UPDT_ERR_NO_SPACE;
    }

    if (!gUpdate.fNoInitrd) UPDTSetMigrationFlags(org.build);

    char line[128];
    std::snprintf(line, sizeof line, "Upgrade from version %s.%s.%s.%s to version %s.%s.%s.%s", org.szMajor,
                  org.szMinor, org.szPhase, org.szBuild, pkg.szMajor, pkg.szMinor, pkg.szPhase, pkg.szBuild);
    UPDTLogLine(line);
    return UPDT_OK;
}
