// Writes the download application's settings record as "download_..." keys
// of the main settings file, one key at a time in a fixed order under the
// settings lock, then has the download scheduler re-read them.
#define VEXA_MODULE "fetchora_info_set"
#include "vexa_internal.h"

#include <csignal>
#include <cstring>
#include <string>
#include <syslog.h>

namespace {

// Seconds passed to VLIBFileLock when VEXAFetchoraInfoSet takes the settings lock exclusively.
constexpr int kLockTimeoutSeconds = 5;
// Room for any 32-bit int printed with "%i": the longest, "-2147483648", is 11 characters plus the
// terminating NUL.
constexpr int kNumberSize = 16;

// Each method writes one quoted key to SZF_VEXA_INFO and returns false on failure, after logging
// the caller's line. Chaining the calls with && therefore stops at the first key that could not be
// written.
class Writer {
public:
    // Each writer step passes its own line, logged when it fails.
    bool Text(const char *key, const char *value, size_t size, int line) {
        // A record's text field may be filled to its end without a NUL. strnlen bounds the copy to
        // the field size, so a 64-byte field holding 64 characters still gives a 64-character
        // value.
        const std::string text(value, strnlen(value, size));
        return Check(VLIBFileSetKeyValue(SZF_VEXA_INFO, key, text.c_str(), SZ_FMT_KEY_QUOTED_VALUE) >= 0, line);
    }
    bool Number(const char *key, int value, int line) {
        char text[kNumberSize];
        // Writes the plain decimal form, for example -1 as "-1" and 8080 as "8080".
        std::snprintf(text, sizeof text, "%i", value);
        return Check(VLIBFileSetKeyValue(SZF_VEXA_INFO, key, text, SZ_FMT_KEY_QUOTED_VALUE) >= 0, line);
    }
    bool Flag(const char *key, int value, int line) {
        // Any nonzero value is stored as "yes", for example 2; only 0 gives "no".
        return Check(VLIBFileSetKeyValue(SZF_VEXA_INFO, key, value ? "yes" : "no", SZ_FMT_KEY_QUOTED_VALUE) >= 0,
                     line);
    }
    bool Word(const char *key, const char *word, int line) {
        // A null word comes from BtEncryptWord for a value it does not know. The step sets
        // ERR_BAD_PARAMETERS itself, because no file write was tried.
        if (!word) {
            VEXA_ERR(ERR_BAD_PARAMETERS);
            return Check(false, line);
        }
        return Check(VLIBFileSetKeyValue(SZF_VEXA_INFO, key, word, SZ_FMT_KEY_QUOTED_VALUE) >= 0, line);
    }

private:
    static bool Check(bool ok, int line) {
        // Only logs the failing step's line; the error code is left as the failed step set it.
        if (!ok) VLIBSyslog(LOG_ERR, "%s (%d) There is an error here.", VEXA_MODULE, line);
        return ok;
    }
};

// Returns null for any value outside the three known ones, and Word then refuses that key.
const char *BtEncryptWord(int value) {
    switch (value) {
    case FETCHORA_BTENCRYPT_AUTO: return "auto";
    case FETCHORA_BTENCRYPT_ALWAYS: return "always";
    case FETCHORA_BTENCRYPT_DISABLE: return "disable";
    default: return nullptr;
    }
}

// The order of keys is the order of writing, and && stops at the first failure. If
// download_btencrypt fails, the thirteen keys before it are written and none after it. An order of
// 1 is stored as "user"; any other value, such as 0 or 2, as "request".
bool WriteAll(const VEXAFETCHORAINFO &r) {
    Writer w;
    return w.Flag("download_enabled", r.enabled, __LINE__) &&
           w.Text("download_when", r.szWhen, sizeof r.szWhen, __LINE__) &&
           w.Word("download_order", r.order == 1 ? "user" : "request", __LINE__) &&
           w.Number("download_ul_rate", r.ulRate, __LINE__) &&
           w.Number("download_dl_rate", r.dlRate, __LINE__) &&
           w.Number("download_start_port", r.startPort, __LINE__) &&
           w.Number("download_end_port", r.endPort, __LINE__) &&
           w.Flag("download_port_map_enabled", r.portMapEnabled, __LINE__) &&
           w.Number("download_seeding_interval", r.seedingInterval, __LINE__) &&
           w.Number("download_seeding_ratio", r.seedingRatio, __LINE__) &&
           w.Flag("download_enable_dht", r.enableDht, __LINE__) &&
           w.Number("download_dhtport", r.dhtPort, __LINE__) &&
           w.Word("download_btencrypt", BtEncryptWord(r.btEncrypt), __LINE__) &&
           w.Number("download_btmaxpeers", r.btMaxPeers, __LINE__) &&
           w.Flag("download_enable_amule", r.enableAmule, __LINE__) &&
           w.Number("download_amule_ul_rate", r.amuleUlRate, __LINE__) &&
           w.Number("download_amule_dl_rate", r.amuleDlRate, __LINE__) &&
           w.Number("download_amule_tcp_port", r.amuleTcpPort, __LINE__) &&
           w.Number("download_amule_udp_port", r.amuleUdpPort, __LINE__) &&
           w.Number("download_amule_max_conn", r.amuleMaxConn, __LINE__) &&
           w.Number("download_amule_auto_connect", r.amuleAutoConnect, __LINE__) &&
           w.Number("download_maxtasks", r.maxTasks, __LINE__) &&
           w.Text("download_nzb_server", r.szNzbServer, sizeof r.szNzbServer, __LINE__) &&
           w.Number("download_nzb_port", r.nzbPort, __LINE__) &&
           w.Flag("download_nzb_auth", r.nzbAuth, __LINE__) &&
           w.Text("download_nzb_user", r.szNzbUser, sizeof r.szNzbUser, __LINE__) &&
           w.Text("download_nzb_password", r.szNzbPassword, sizeof r.szNzbPassword, __LINE__) &&
           w.Number("download_nzb_numconn", r.nzbNumConn, __LINE__) &&
           w.Flag("download_ftpmax_enable", r.ftpMaxEnable, __LINE__) &&
           w.Number("download_ftpmax", r.ftpMax, __LINE__);
}

} // namespace

extern "C" int VEXAFetchoraInfoSet(const VEXAFETCHORAINFO *info) {
    if (!info) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Nothing is written unless the exclusive lock is taken.
    if (VLIBFileLock(LOCK_VEXAINFO | LOCK_EXCLUSIVE_NB, kLockTimeoutSeconds) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d) There is an error here.", VEXA_MODULE, __LINE__);
        return -1;
    }
    // Keys written before a failure stay written.
    if (!WriteAll(*info)) {
        // The lock is released on the failure path as well, so a later caller is not kept out.
        VLIBFileUnlock(LOCK_VEXAINFO);
        return -1;
    }
    // The scheduler is signalled while the lock is still held. A failed signal is only logged: the
    // keys are already written, so the call still returns 0.
    if (VEXAFetchoraSignalScheduler(SIGHUP) != 0) {
        VLIBSyslog(LOG_ERR, "%s (%d)Failed to hup scheduled.", VEXA_MODULE, __LINE__);
    }
    VLIBFileUnlock(LOCK_VEXAINFO);
    return 0;
}
