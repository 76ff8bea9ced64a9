// Writing one backup set into its file: a new section, or the set's
// section replaced, keeping the keys the record does not know.
#define VEXA_MODULE "backup_conf_write_set"
#include "backup_internal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using HashPtr = std::unique_ptr<SzHash, void (*)(SzHash *)>;
using ListPtr = std::unique_ptr<SzList, void (*)(SzList *)>;

} // namespace

namespace vexa::backup {

int WriteSet(const char *module, const char *path, const char *oldName, const char *name,
             const std::vector<SetKey> &keys) {
    // Failures are recorded and logged under the writing module's name.
#define SET_FAIL(code) (VLIBErrSet((code), module, __LINE__), -1)
#define SET_LOG(format, ...) VLIBSyslog(LOG_ERR, "%s:%d " format, module, __LINE__, ##__VA_ARGS__)
    if (!IsSetName(name)) return SET_FAIL(ERR_BAD_PARAMETERS);
    HashPtr old(PslVLIBSzHashAlloc(kSetMapSize), VLIBSzHashFree);
    HashPtr map(PslVLIBSzHashAlloc(kSetMapSize), VLIBSzHashFree);
    if (!old || !map) return SET_FAIL(ERR_OUT_OF_MEMORY);
    const bool haveOld = oldName && *oldName;
    if (haveOld) {
        SzHash *p = old.release();
        const int n = VLIBFileGetSection(path, oldName, &p);
        old.reset(p);
        if (n < 0) return -1;
    }

    std::vector<std::string> names;
    if (const int code = ReadSetNames(path, &names)) return SET_FAIL(code);
    const auto oldCount = haveOld ? std::count(names.begin(), names.end(), oldName) : 0;
    const auto nameCount = std::count(names.begin(), names.end(), name);
    const bool existing = oldCount > 0;
    if (existing && (oldCount > 1 || (std::strcmp(oldName, name) != 0 && nameCount > 0))) {
        // Two sets of one name, before or after the change.
        VLIBErrSet(oldCount > 1 ? ERR_BAD_FORMAT : ERR_BAD_PARAMETERS, module, __LINE__);
        SET_LOG("ErrVLIBFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], errno=[0x%04X]",
                path, oldName, name, VLIBErrGet());
        return -1;
    }
    if (!existing && nameCount > 0) {
        VLIBErrSet(ERR_BAD_PARAMETERS, module, __LINE__);
        SET_LOG("ErrVLIBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]", path, name,
                VLIBErrGet());
        return -1;
    }

    // The record's keys first, then the others of the old section in byte
    // order: the same keys always fill the map in the same order, so a set
    // written again is written the same.
    SzHash *p = map.release();
    bool stored = true;
    for (const SetKey &k : keys) stored = stored && VLIBSzHashSetValue(&p, k.key, k.value.c_str()) >= 0;
    map.reset(p);
    if (!stored) return -1;
    ListPtr oldKeys(PslVLIBSzListAlloc(0), VLIBSzListFree);
    if (!oldKeys) return SET_FAIL(ERR_OUT_OF_MEMORY);
    SzList *list = oldKeys.release();
    const int nOld = VLIBSzHashEnumKey(old.get(), &list);
    oldKeys.reset(list);
    if (nOld < 0) return -1;
    std::vector<std::string> others;
    for (int i = 0; i < oldKeys->nItem; ++i) {
        const char *key = SzVLIBSzListGet(oldKeys.get(), i);
        const bool known = std::any_of(keys.begin(), keys.end(),
                                       [key](const SetKey &k) { return std::strcmp(k.key, key) == 0; });
        if (!known) others.emplace_back(key);
    }
    std::sort(others.begin(), others.end());
    p = map.release();
    for (const std::string &key : others) {
        stored = stored && VLIBSzHashSetValue(&p, key.c_str(), SzVLIBSzHashGetValue(old.get(), key.c_str())) >= 0;
    }
    map.reset(p);
    if (!stored) return -1;

    if (existing) {
        if (ErrVLIBFileSetSection(path, oldName, name, map.get(), kSetKeyFormat) != 1) {
            SET_LOG("ErrVLIBFileSetSection() failed!! szFile=[%s], old_section=[%s], new_section=[%s], "
                    "errno=[0x%04X]",
                    path, oldName, name, VLIBErrGet());
            return -1;
        }
        return 0;
    }

    bool created = false;
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT) {
            const int error = errno;
            VLIBErrSet(ERR_STAT_FAILED, module, __LINE__);
            errno = error;
            SET_LOG("Failed to stat file [%s], errno=[%d/%m]", path, error);
            return -1;
        }
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
        if (fd < 0) {
            const int error = errno;
            VLIBErrSet(ERR_OPEN_FAILED, module, __LINE__);
            errno = error;
            SET_LOG("Failed to open file [%s], errno=[%d/%m]", path, error);
            return -1;
        }
        close(fd);
        created = true;
    }
    const int added = ErrVLIBFileAddSection(path, name, map.get(), kSetKeyFormat);
    if (added != 1) {
        if (added == 0) VLIBErrSet(ERR_BAD_PARAMETERS, module, __LINE__); // taken meanwhile
        const int code = VLIBErrGet();
        SET_LOG("ErrVLIBFileAddSection() failed!! szFile=[%s], section=[%s], errno=[0x%04X]", path, name, code);
        // A file made for this set goes again: no empty set file is left.
        if (created) unlink(path);
        return -1;
    }
    return 0;
#undef SET_LOG
#undef SET_FAIL
}

} // namespace vexa::backup
