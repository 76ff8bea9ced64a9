// The download settings record and the scheduler's signal.
#include "board_test.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Every field gets a known value. kAllKeys is the exact text VEXAFetchoraInfoSet must append for
// this record.
VEXAFETCHORAINFO Record() {
    VEXAFETCHORAINFO r{};
    r.enabled = 1;
    std::strcpy(r.szWhen, "0-23");
    r.order = 1;
    r.ulRate = 50;
    r.dlRate = -1;
    r.startPort = 6881;
    r.endPort = 6890;
    r.portMapEnabled = 0;
    r.seedingInterval = 60;
    r.seedingRatio = 150;
    r.enableDht = 1;
    r.dhtPort = 6881;
    r.btEncrypt = FETCHORA_BTENCRYPT_ALWAYS;
    r.btMaxPeers = 50;
    r.enableAmule = 0;
    r.amuleUlRate = 1;
    r.amuleDlRate = 2;
    r.amuleTcpPort = 4662;
    r.amuleUdpPort = 4672;
    r.amuleMaxConn = 500;
    r.amuleAutoConnect = 1;
    r.maxTasks = 20;
    std::strcpy(r.szNzbServer, "news.example.net");
    r.nzbPort = 119;
    r.nzbAuth = 1;
    std::strcpy(r.szNzbUser, "reader");
    std::strcpy(r.szNzbPassword, "pw");
    r.nzbNumConn = 4;
    r.ftpMaxEnable = 1;
    r.ftpMax = 3;
    return r;
}

// One line per field of Record, in the same order. Flags are written as "yes"/"no", order 1 as
// "user" and the ALWAYS encryption as "always". amuleAutoConnect stays the number "1".
const char *const kAllKeys =
    "download_enabled=\"yes\"\n"
    "download_when=\"0-23\"\n"
    "download_order=\"user\"\n"
    "download_ul_rate=\"50\"\n"
    "download_dl_rate=\"-1\"\n"
    "download_start_port=\"6881\"\n"
    "download_end_port=\"6890\"\n"
    "download_port_map_enabled=\"no\"\n"
    "download_seeding_interval=\"60\"\n"
    "download_seeding_ratio=\"150\"\n"
    "download_enable_dht=\"yes\"\n"
    "download_dhtport=\"6881\"\n"
    "download_btencrypt=\"always\"\n"
    "download_btmaxpeers=\"50\"\n"
    "download_enable_amule=\"no\"\n"
    "download_amule_ul_rate=\"1\"\n"
    "download_amule_dl_rate=\"2\"\n"
    "download_amule_tcp_port=\"4662\"\n"
    "download_amule_udp_port=\"4672\"\n"
    "download_amule_max_conn=\"500\"\n"
    "download_amule_auto_connect=\"1\"\n"
    "download_maxtasks=\"20\"\n"
    "download_nzb_server=\"news.example.net\"\n"
    "download_nzb_port=\"119\"\n"
    "download_nzb_auth=\"yes\"\n"
    "download_nzb_user=\"reader\"\n"
    "download_nzb_password=\"pw\"\n"
    "download_nzb_numconn=\"4\"\n"
    "download_ftpmax_enable=\"yes\"\n"
    "download_ftpmax=\"3\"\n";

// A scheduler stand-in that exits 0 when it gets a hang-up within 10 s.
pid_t StartScheduler() {
    // SIGHUP is blocked before the fork so the child inherits the mask. A hang-up sent before the
    // child reaches sigtimedwait then stays pending instead of ending it by the default action.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    sigprocmask(SIG_BLOCK, &hup, nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const struct timespec wait = {10, 0};
        // The child exits 0 only if SIGHUP arrives within 10 seconds; a timeout or a failure gives
        // 1.
        _exit(sigtimedwait(&hup, nullptr, &wait) == SIGHUP ? 0 : 1);
    }
    // The parent unblocks SIGHUP again, so only the child keeps it blocked.
    sigprocmask(SIG_UNBLOCK, &hup, nullptr);
    // The child's pid goes into the scheduler pid file, where the library finds it and sends the
    // hang-up.
    boardtest::WriteFile(SZF_SCHEDULER_PID, std::to_string(pid) + "\n");
    return pid;
}

// True only for a normal exit with that code. waitpid blocks until the child ends, which is at
// most about 10 s for StartScheduler's child.
bool ExitedWith(pid_t pid, int code) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class Fetchora : public ::testing::Test {
protected:
    // Each test starts with a settings file holding only the language line, so the expected text
    // is that line plus what is appended. The syslog is cleared so error counts start at zero.
    void SetUp() override {
        mkdir("/var/run", 0755);
        unlink(SZF_SCHEDULER_PID);
        boardtest::WriteFile(SZF_VEXA_INFO, "language=\"enu\"\n");
        boardtest::SyslogClear();
    }
};

TEST_F(Fetchora, WritesEveryKeyInOrderAndHangsUpTheScheduler) {
    const pid_t scheduler = StartScheduler();
    const VEXAFETCHORAINFO r = Record();
    ASSERT_EQ(VEXAFetchoraInfoSet(&r), 0);
    EXPECT_TRUE(ExitedWith(scheduler, 0));
    // The keys are appended after the existing language line, in exactly the order of kAllKeys.
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), std::string("language=\"enu\"\n") + kAllKeys);

    // Written again: the same lines in place; "request" for any other order,
    // "auto" and "disable" for the other encryption settings.
    VEXAFETCHORAINFO changed = r;
    // Order values other than 1 are written as "request".
    changed.order = 2;
    changed.btEncrypt = FETCHORA_BTENCRYPT_AUTO;
    ASSERT_EQ(VEXAFetchoraInfoSet(&changed), 0);
    std::string file = boardtest::ReadFile(SZF_VEXA_INFO);
    EXPECT_NE(file.find("download_order=\"request\"\n"), std::string::npos);
    EXPECT_NE(file.find("download_btencrypt=\"auto\"\n"), std::string::npos);
    changed.btEncrypt = FETCHORA_BTENCRYPT_DISABLE;
    ASSERT_EQ(VEXAFetchoraInfoSet(&changed), 0);
    EXPECT_NE(boardtest::ReadFile(SZF_VEXA_INFO).find("download_btencrypt=\"disable\"\n"), std::string::npos);
    // The scheduler child exited after the first hang-up. The later writes find a pid with no
    // process, which the signal step counts as success, so no error is logged in any of the three
    // writes.
    EXPECT_TRUE(boardtest::SyslogMessages(LOG_ERR).empty());
}

TEST_F(Fetchora, TextFieldsEndAtTheirSize) {
    VEXAFETCHORAINFO r = Record();
    // szWhen is filled to its full size with no terminator. The expected value of 12 'w'
    // characters is that size, so the library reads no further than the field.
    std::memset(r.szWhen, 'w', sizeof r.szWhen); // no terminator
    ASSERT_EQ(VEXAFetchoraInfoSet(&r), 0);
    EXPECT_NE(boardtest::ReadFile(SZF_VEXA_INFO).find("download_when=\"wwwwwwwwwwww\"\n"), std::string::npos);
}

TEST_F(Fetchora, BadEncryptionStopsAfterTheDhtPort) {
    VEXAFETCHORAINFO r = Record();
    // 3 is none of the three encryption settings written above.
    r.btEncrypt = 3;
    EXPECT_EQ(VEXAFetchoraInfoSet(&r), -1);
    const std::string file = boardtest::ReadFile(SZF_VEXA_INFO);
    // The expected text is kAllKeys cut just before "download_btencrypt": the keys through
    // download_dhtport are written, then the write stops.
    EXPECT_EQ(file, std::string("language=\"enu\"\n") +
                        std::string(kAllKeys, std::strstr(kAllKeys, "download_btencrypt") - kAllKeys));
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    // rfind(..., 0) == 0 means the message starts with "fetchora_info_set (".
    EXPECT_EQ(errors[0].rfind("fetchora_info_set (", 0), 0u);
    EXPECT_NE(errors[0].find(") There is an error here."), std::string::npos);
    // The lock was released.
    EXPECT_EQ(VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, 0), 0);
    // The non-blocking exclusive lock just above could only succeed if the failed write released
    // its lock. It is dropped here so later tests can lock.
    VLIBFileUnlock(LOCK_VEXAINFO);
}

TEST_F(Fetchora, FailsWhenTheSettingsAreLocked) {
    // Held shared by this very process: the exclusive request fails at once.
    ASSERT_EQ(VLIBFileLock(LOCK_VEXAINFO | LOCK_SHARED_NB, 0), 0);
    // The write must fail without touching the file, which the later check shows still holds only
    // the language line.
    const VEXAFETCHORAINFO r = Record();
    EXPECT_EQ(VEXAFetchoraInfoSet(&r), -1);
    EXPECT_EQ(VLIBErrGet(), ERR_LOCK_FAILED);
    VLIBFileUnlock(LOCK_VEXAINFO);
    EXPECT_EQ(boardtest::ReadFile(SZF_VEXA_INFO), "language=\"enu\"\n");
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("There is an error here."), std::string::npos);
}

TEST_F(Fetchora, SchedulerSignal) {
    // No pid file, or a scheduler that has exited: success.
    EXPECT_EQ(VEXAFetchoraSignalScheduler(SIGHUP), 0);
    // The child exits at once and is reaped, so its pid names no process when the pid file is
    // read.
    const pid_t exited = fork();
    if (exited == 0) _exit(0);
    waitpid(exited, nullptr, 0);
    boardtest::WriteFile(SZF_SCHEDULER_PID, std::to_string(exited));
    EXPECT_EQ(VEXAFetchoraSignalScheduler(SIGHUP), 0);
    // Not a process number: nothing is sent (0 and "-1" would signal groups).
    for (const char *text : {"0\n", "-1\n", "garbage\n"}) {
        // "0" and "-1" would address process groups if passed to kill, and "garbage" is no number
        // at all. Each counts as "no process": success, with nothing sent.
        boardtest::WriteFile(SZF_SCHEDULER_PID, text);
        EXPECT_EQ(VEXAFetchoraSignalScheduler(SIGHUP), 0) << text;
    }
    boardtest::WriteFile(SZF_SCHEDULER_PID, "");
    // An empty pid file is an error, unlike text that is not a number.
    EXPECT_EQ(VEXAFetchoraSignalScheduler(SIGHUP), -1);

    // The download still succeeds when the scheduler cannot be told.
    ASSERT_EQ(unlink(SZF_SCHEDULER_PID), 0);
    // A directory at the pid file's path cannot be read as a pid. The settings write still returns
    // 0 and logs exactly one error.
    ASSERT_EQ(mkdir(SZF_SCHEDULER_PID, 0755), 0);
    boardtest::SyslogClear();
    const VEXAFETCHORAINFO r = Record();
    EXPECT_EQ(VEXAFetchoraInfoSet(&r), 0);
    const auto errors = boardtest::SyslogMessages(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0]);
    EXPECT_NE(errors[0].find(")Failed to hup scheduled."), std::string::npos) << errors[0];
    // Needed because the unlink in SetUp does not remove a directory.
    rmdir(SZF_SCHEDULER_PID);
}

} // namespace
