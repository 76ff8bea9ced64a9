// Parsing the Samba configuration into the share database: one record per
// share section, the reserved sections as string lists, and the stamp.
#define VEXA_MODULE "share_db_build"
#include "account/account_internal.h"

#include <cerrno>
#include <sys/stat.h>

using namespace vexa::account;

namespace {

using HashPtr = std::unique_ptr<SzHash, void (*)(SzHash *)>;
using ListPtr = std::unique_ptr<SzList, void (*)(SzList *)>;

// A header starts with '[' and ends with ']' once trailing blanks, CR and LF are dropped. "[docs]
// \r\n" is one; " [docs]" is not.
bool IsHeader(std::string_view line) {
    if (line.empty() || line.front() != '[') return false;
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' ||
                       line[end - 1] == '\n')) {
        --end;
    }
    return end > 0 && line[end - 1] == ']';
}

// Collects one section until the next header or the end of input. Ordinary sections fill map;
// reserved ones fill list with the name first, then each line.
struct Section {
    std::string name;
    int type = -1; // -1: none yet, 0 ordinary, 1 reserved
    bool dropped = false;
    HashPtr map{nullptr, VLIBSzHashFree};
    ListPtr list{nullptr, VLIBSzListFree};
};

// Reserved sections are stored as lists. Ordinary sections that are dropped or have no entries are
// skipped with success; the rest become share records.
int ShareDBSetOne(VEXABDb *db, Section &section) {
    if (section.type == 1) {
        if (section.list && section.list->nItem > 0 && VEXAListDBSet(db, section.name.c_str(), section.list.get()) != 0) {
            ACC_LOG(LOG_ERR, "VEXAListDBSet [%s] failed. vexaerr=0x%04X", section.name.c_str(), VLIBErrGet());
            return -1;
        }
        return 0;
    }
    if (section.type == 0) {
        if (section.dropped || !section.map || section.map->nEntry == 0) return 0;
        vexa::UniqueMalloc<VEXASHARE> share(ShareAllocFromConf(section.name.c_str(), section.map.get()));
        if (!share) return -1;
        return VEXAShareDBSet(db, nullptr, share.get());
    }
    ACC_LOG(LOG_ERR, "section type is unexpected! iSecType=%d", section.type);
    return ACC_FAIL(ERR_SECTION_TYPE);
}

// A failing section is only logged, so the build goes on with the next one. type < 0 means no
// header has been seen yet.
void Store(VEXABDb *db, Section &section) {
    if (section.type < 0) return;
    if (ShareDBSetOne(db, section) != 0) {
        ACC_LOG(LOG_ERR, "ShareDBSetOne() failed! vexaerr=0x%04X", VLIBErrGet());
    }
}

} // namespace

// Each header flushes the section before it. The final section is flushed after the last line,
// then the database is stamped with the file's mtime.
extern "C" int VEXAShareDBBuild(FILE *conf, VEXABDb *pDb) try {
    if (!conf || !pDb) return ACC_FAIL(ERR_BAD_PARAMETERS);
    LineFile lines(conf);
    std::string_view line;
    Section section;
    char name[495];
    while (lines.Next(&line)) {
        const std::string text(line);
        if (IsHeader(line)) {
            Store(pDb, section);
            // Assigning a fresh Section frees the previous map and list.
            section = Section();
            // An unparsable header still opens a section, marked ordinary and dropped. Its lines
            // are ignored until the next header.
            if (VEXAShareParseSectionName(text.c_str(), name, sizeof(name)) < 0) {
                ACC_LOG(LOG_ERR, "Failed to parse section name[%s], vexaerr=0x%04X", text.c_str(), VLIBErrGet());
                section.type = 0;
                section.dropped = true;
                continue;
            }
            section.name = name;
            section.type = VEXAShareSectionTypeGet(name);
            // Item 0 of a reserved list is the section name, printed as the header when dumped.
            // Push takes the list by address, so the owner takes back the pointer the call leaves.
            if (section.type == 1) {
                section.list.reset(PslVLIBSzListAlloc(0));
                SzList *list = section.list.release();
                if (!list || VLIBSzListPush(&list, name) < 0) section.dropped = true;
                section.list.reset(list);
            }
            continue;
        }
        // Lines before the first header and lines of dropped sections are ignored.
        if (section.type < 0 || section.dropped) continue; // before the first header
        std::string trimmed(text);
        if (VLIBStrTrimSpace(trimmed.data(), nullptr) < 0) continue;
        // The trim works in place on the C string, so the std::string is cut back to the new
        // terminator.
        trimmed.resize(std::strlen(trimmed.c_str()));
        if (section.type == 1) {
            // Every line of a reserved section is kept, empty ones too.
            SzList *list = section.list.release();
            VLIBSzListPush(&list, trimmed.c_str());
            section.list.reset(list);
            continue;
        }
        if (trimmed.empty()) continue;
        SzList *pair = PslVLIBSzListAlloc(0);
        ListPtr pairOwner(pair, VLIBSzListFree);
        bool stored = false;
        // The line is split into key and value. Ownership passes back through the pointer, since
        // the split may replace it.
        if (pair && VLIBStrSepPair(trimmed.c_str(), &pair) == 0) {
            pairOwner.release();
            pairOwner.reset(pair);
            if (!section.map) section.map.reset(PslVLIBSzHashAlloc(0));
            SzHash *map = section.map.release();
            stored = map && VLIBSzHashSetValue(&map, SzVLIBSzListGet(pair, 0), SzVLIBSzListGet(pair, 1)) >= 0;
            section.map.reset(map);
        } else {
            pairOwner.release();
            pairOwner.reset(pair);
        }
        // One bad line drops the whole section. Its map is freed, the rest is skipped, and nothing
        // is stored for it.
        if (!stored) {
            ACC_LOG(LOG_ERR, "Failed to set section data. section[%s], vexaerr=0x%04X", section.name.c_str(),
                    VLIBErrGet());
            section.dropped = true;
            section.map.reset();
        }
    }
    Store(pDb, section);
    // A read error is reported only after the sections read so far have been stored. Those records
    // stay, and no stamp is written.
    if (lines.Failed()) {
        ACC_LOG(LOG_ERR, "Fail to read the end of the file. errno=%d/%m", errno);
        return ACC_FAIL(ERR_READ_FAILED);
    }
    struct stat st;
    if (fstat(fileno(conf), &st) != 0) {
        ACC_LOG(LOG_ERR, "fstat() failed!! errno=%d/%m", errno);
        return ACC_FAIL(ERR_STAT_FAILED);
    }
    // The stamp is the configuration's mtime, the time the refresh check compares.
    if (VEXABDbConfSyncTimeSet(pDb, st.st_mtime) != 0) {
        ACC_LOG(LOG_ERR, "VEXABDbConfSyncTimeSet() failed!! vexaerr=0x%04X", VLIBErrGet());
        return -1;
    }
    return 0;
} catch (const std::bad_alloc &) {
    return ACC_FAIL(ERR_OUT_OF_MEMORY);
} catch (...) {
    return ACC_FAIL(ERR_FAILED);
}
