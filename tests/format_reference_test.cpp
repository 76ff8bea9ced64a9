// Every binary format the system stores or sends, written from the same
// inputs and compared byte for byte with the dumps checked in under
// tests/format_reference/. The formats are the board's (big-endian) whatever
// the host, so the same dumps must come out on x86-64 and on s390x
// (scripts/test-bigendian.sh runs this test there).
//
// A dump that differs is written to <build>/test-output/format_reference/;
// after a deliberate change of a format, copy it over the reference.
#include "flash/flash.h"
#include "flash/msys.h"
#include "atp/atp.h"
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#ifndef FORMAT_REFERENCE_DIR
#define FORMAT_REFERENCE_DIR ""
#endif
#ifndef FORMAT_OUTPUT_DIR
#define FORMAT_OUTPUT_DIR ""
#endif

namespace {

using boardtest::ReadFile;
using boardtest::WriteFile;

// A hex dump: 16 bytes a line with their offset and the printable bytes.
std::string HexDump(const std::string &bytes) {
    std::string out;
    char buf[24];
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(buf, sizeof buf, "%06zx:", line);
        out += buf;
        std::string text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto c = static_cast<unsigned char>(bytes[i]);
                std::snprintf(buf, sizeof buf, " %02x", c);
                out += buf;
                text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                out += "   ";
            }
        }
        out += "  " + text + "\n";
    }
    return out;
}

// A dump of several named pieces.
struct Dump {
    std::string text;
    void Add(const std::string &title, const std::string &bytes) {
        text += "# " + title + " (" + std::to_string(bytes.size()) + " bytes)\n" + HexDump(bytes);
    }
};

// Compares a dump with its reference; a differing dump is kept for the
// developer.
void ExpectReference(const std::string &name, const Dump &dump) {
    const std::string reference = std::string(FORMAT_REFERENCE_DIR) + "/" + name + ".hex";
    const std::string expected = boardtest::FileExists(reference) ? ReadFile(reference) : "";
    if (dump.text == expected) return;
    const std::string kept = std::string(FORMAT_OUTPUT_DIR) + "/" + name + ".hex";
    ::mkdir(FORMAT_OUTPUT_DIR, 0755);
    WriteFile(kept, dump.text);
    ADD_FAILURE() << name << ": the bytes differ from " << reference << " (written: " << kept << ")\n"
                  << dump.text;
}

std::string Bytes(const void *data, size_t size) { return std::string(static_cast<const char *>(data), size); }

uint32_t Be32(const std::string &bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}
uint16_t Be16(const std::string &bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// String lists in their stored form: the block with every field big-endian.
TEST(FormatReference, StoredStringList) {
    SzList *psl = PslVLIBSzListAlloc(96);
    ASSERT_NE(psl, nullptr);
    for (const char *text : {"alpha", "beta", "gamma", "delta"}) ASSERT_GE(VLIBSzListPush(&psl, text), 0);
    ASSERT_NE(SzVLIBSzListRemove(psl, 1), nullptr);
    void *stored = VEXAListDBPack(psl, psl->cbAlloc);
    ASSERT_NE(stored, nullptr);
    Dump dump;
    dump.Add("list alpha, gamma, delta (beta removed)", Bytes(stored, static_cast<size_t>(psl->cbAlloc)));
    std::free(stored);
    VLIBSzListFree(psl);
    ExpectReference("string_list", dump);
}

// The share database's record: big-endian words, the texts after a 48-byte
// head.
TEST(FormatReference, ShareRecord) {
    char name[] = "media", comment[] = "pictures and films", path[] = "/volume1/media", deny[] = "guest",
         rw[] = "admin,@users", ro[] = "";
    VEXASHARE source{};
    source.szName = name;
    source.szComment = comment;
    source.szPath = path;
    source.szDenyList = deny;
    source.szRWList = rw;
    source.szROList = ro;
    source.fType = SHARE_TYPE_READ_WRITE;
    source.fBrowseable = 1;
    source.fFtpWriteOnly = 0;
    VEXASHARE *share = VEXAShareAlloc(&source);
    ASSERT_NE(share, nullptr) << VLIBErrGet();
    int cb = 0;
    void *stored = VEXAShareDBPack(share, &cb);
    ASSERT_NE(stored, nullptr);
    Dump dump;
    dump.Add("share media", Bytes(stored, static_cast<size_t>(cb)));
    std::free(stored);
    std::free(share);
    ExpectReference("share_record", dump);
}

// The account caches, built from the board's generated account files
// (stamped with a fixed time): every record of every cache file, in key
// order. The stamps and identifiers in them are 4-byte big-endian values.
TEST(FormatReference, AccountCacheRecords) {
    const struct timeval stamp[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const char *file : {"/etc/passwd", "/etc/shadow", "/etc/vexauser.conf", "/usr/vexa/etc/private/smbpasswd",
                             "/etc/group", "/etc/group_desc", "/usr/vexa/etc/smb.conf"})
        ASSERT_EQ(::utimes(file, stamp), 0) << file << ": " << std::strerror(errno);
    VEXAUSER *user = nullptr;
    ASSERT_EQ(VEXAUserGet("user0", &user), 0) << VLIBErrGet();
    std::free(user);
    VEXAGROUP *group = nullptr;
    ASSERT_EQ(VEXAGroupGet("group0", &group), 0) << VLIBErrGet();
    std::free(group);
    VEXASHARE *share = nullptr;
    ASSERT_EQ(VEXAShareGet("share0", &share), 0) << VLIBErrGet();
    std::free(share);

    std::vector<std::string> caches;
    for (const std::string &name : boardtest::ListDirectory("/tmp"))
        if (name.starts_with(".db.") && name.ends_with(".0844")) caches.push_back("/tmp/" + name);
    std::sort(caches.begin(), caches.end());
    ASSERT_GE(caches.size(), 3u);
    Dump dump;
    for (const std::string &path : caches) {
        VEXABDb *db = VEXABDbOpen(path.c_str(), O_RDONLY, 0);
        ASSERT_NE(db, nullptr) << path;
        ASSERT_EQ(VEXABDbCursorSetType(db, BDB_CURSOR_FIRST), 0);
        void *key = nullptr, *value = nullptr;
        int cbKey = 0, cbValue = 0;
        while (VEXABDbCursorGet(db, 0, &key, &cbKey, &value, &cbValue) == 0) {
            dump.Add(path + " key", Bytes(key, static_cast<size_t>(cbKey)));
            dump.Add(path + " value", Bytes(value, static_cast<size_t>(cbValue)));
            ASSERT_EQ(VEXABDbCursorSetType(db, BDB_CURSOR_NEXT), 0);
        }
        EXPECT_EQ(VLIBErrGet(), ERR_END_OF_RECORDS) << path;
        std::free(key);
        std::free(value);
        VEXABDbClose(db);
    }
    ExpectReference("account_caches", dump);
}

// An event log file: header and records, with the records' times (the one
// thing the inputs do not fix) set to zero.
TEST(FormatReference, EventLog) {
    WriteFile(SZF_VEXALOG_CONF, "syslogfile\t=\t\"/var/log/vexasys.log\"\nsyslogfilesize_MAX\t=\t\"4096\"\n");
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 1, 0x11100001, "volume1", "created", "", ""), 0) << VLIBErrGet();
    ASSERT_EQ(VEXALogSet(VEXALOG_CLASS_SYS, 3, 0x11300002, "disk 2", "", "failed", "smart"), 0) << VLIBErrGet();
    std::string log = ReadFile("/var/log/vexasys.log");
    ASSERT_GE(log.size(), size_t{VEXALOG_HEADER_SIZE});
    const uint32_t end = Be32(log, 12);
    ASSERT_LE(end, log.size());
    for (uint32_t at = Be32(log, 8); at + VEXALOG_RECORD_HEADER <= end;) {
        const uint16_t length = Be16(log, at);
        ASSERT_GE(length, VEXALOG_RECORD_HEADER);
        std::fill_n(log.begin() + at + 4, 4, '\0');
        at += length;
    }
    Dump dump;
    dump.Add("/var/log/vexasys.log up to its end offset", log.substr(0, end));
    ExpectReference("event_log", dump);
}

// The FIS directory after the updater's entry request, the records of the
// driver requests, and a directory entry built field by field.
TEST(FormatReference, FlashDirectory) {
    const FisEntryUpdate update = FisEntryUpdateMake("zImage", 0xFF040000, 0x00220000, 0x001234AB);
    MtdPartitionRange range{};
    range.ulFlashAddr = 0xFF040000;
    range.ulSize = 0x00220000;
    FisEntry entry{};
    std::memcpy(entry.szName, "rd.gz", 5);
    entry.ulFlashAddr = 0xFF260000;
    entry.ulMemAddr = 0x00800000;
    entry.ulSize = 0x00500000;
    entry.ulEntryPoint = 0x00800040;
    entry.ulDataLength = 0x004A1B2C;
    entry.ulDescCksum = 0xDEADBEEF;
    entry.ulFileCksum = 0x01020304;
    ASSERT_EQ(VEXAMTDModifyFISEntry("/dev/mtd7", &update), 0) << VLIBErrGet();
    Dump dump;
    dump.Add("FisEntryUpdate zImage", Bytes(&update, sizeof update));
    dump.Add("MtdPartitionRange", Bytes(&range, sizeof range));
    dump.Add("FisEntry rd.gz", Bytes(&entry, sizeof entry));
    dump.Add("FIS directory (/dev/mtd7, 8 entries)", ReadFile("/dev/mtd7").substr(0, 8 * FIS_ENTRY_SIZE));
    ExpectReference("flash_directory", dump);
}

// The alternate flash's records (on a board with that flash): a partition
// pair built field by field; the driver's partition table after the
// updater's format and partition requests and one write, read back with
// the table request; and the entries the updater makes of that table. The
// table is read here independently as well: big-endian sizes of the units
// asked for, and the data length of the one write.
TEST(FormatReferenceAlternate, PartitionTable) {
    ASSERT_EQ(boardtest::KernelState("flash.kind"), "alternate");
    UPDTSelectBoardTables(0);
    const uint32_t units[UPDT_MSYS_PARTITIONS] = {4, 9, 16, 260, 1, 2, 1, 3};
    ASSERT_EQ(UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS), 0);
    const std::string image(0x12345, 'k');
    WriteFile("/dev/mtd1", image);

    unsigned char table[UPDT_MSYS_PARTITIONS * 8];
    std::memset(table, 0xA5, sizeof table);
    {
        const int fd = ::open(UPDT_MSYS_DEVICE, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::ioctl(fd, MTD_REQ_MSYS_PART_TABLE, table), 0) << std::strerror(errno);
        ::close(fd);
    }
    const std::string tableBytes = Bytes(table, sizeof table);
    for (size_t i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        EXPECT_EQ(Be32(tableBytes, 8 * i), units[i] * UPDT_MSYS_UNIT_SIZE) << "partition " << i;
        EXPECT_EQ(Be32(tableBytes, 8 * i + 4), i == 1 ? image.size() : 0u) << "partition " << i;
    }

    FisEntry entries[UPDT_MSYS_PARTITIONS];
    ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), UPDT_MSYS_PARTITIONS);
    MSysPartition pair{};
    pair.ulSize = 9 * UPDT_MSYS_UNIT_SIZE;
    pair.ulDataLength = 0x12345;
    Dump dump;
    dump.Add("MSysPartition 9 units, data length 0x12345", Bytes(&pair, sizeof pair));
    dump.Add("partition table after units 4 9 16 260 1 2 1 3 and a write to /dev/mtd1", tableBytes);
    for (const FisEntry &entry : entries)
        dump.Add("entry " + std::string(FisEntryName(entry)) + ", name and words", Bytes(&entry, offsetof(FisEntry, abUnused)));
    ExpectReference("alternate_flash_table", dump);
}

// An ATP request as it reaches the other node: DDP type, control, bitmap,
// transaction identifier (big-endian; written here as the handle's
// identifier is not fixed by the inputs), user bytes and data.
TEST(FormatReference, AtpRequest) {
    const int peer = ::socket(AF_APPLETALK, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_at peerAddr{};
    peerAddr.sat_family = AF_APPLETALK;
    peerAddr.sat_port = 6;
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr *>(&peerAddr), sizeof peerAddr), 0) << std::strerror(errno);
    socklen_t length = sizeof peerAddr;
    ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr *>(&peerAddr), &length), 0);

    ATP ah = atp_open(0, nullptr);
    ASSERT_NE(ah, nullptr) << std::strerror(errno);
    const uint16_t tid = ah->nextTid;
    // ZIP GetZoneList from index 1: function 8, zero, start index 0x0001.
    const char request[] = {0x08, 0x00, 0x00, 0x01, 'z', 'o', 'n', 'e'};
    AtpBlock block{};
    block.addr = &peerAddr;
    block.requestData = request;
    block.requestLength = sizeof request;
    block.tries = 1;
    block.timeout = 1;
    ASSERT_EQ(atp_sreq(ah, &block, 3, ATP_XO), 0) << std::strerror(errno);
    pollfd p = {peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[600];
    const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
    ASSERT_GT(n, 5);
    std::string packet(buf, static_cast<size_t>(n));
    EXPECT_EQ(Be16(packet, 3), tid) << "the transaction identifier is not big-endian";
    packet[3] = packet[4] = '\0';
    EXPECT_EQ(atp_close(ah), 0);
    ::close(peer);
    Dump dump;
    dump.Add("ATP TReq, 3 responses, exactly once (identifier zeroed)", packet);
    ExpectReference("atp_request", dump);
}

} // namespace
