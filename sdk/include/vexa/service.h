/*
 * vexa/service.h - libvexa: FTP chroot users and download settings.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_SERVICE_H
#define VEXA_SERVICE_H

#include <stdint.h>
#include "vexa/list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Users confined to their own folders by the FTP server, one per line. */
#define SZF_FTP_CHROOT     "/usr/vexa/etc/ftpchroot.conf"
#define SZF_SCHEDULER_PID  "/var/run/scheduler.pid"

/* VEXAFETCHORAINFO.btEncrypt */
#define FETCHORA_BTENCRYPT_DISABLE 0
#define FETCHORA_BTENCRYPT_AUTO    1
#define FETCHORA_BTENCRYPT_ALWAYS  2

/* The download application's settings, keys "download_..." of
 * /etc/vexainfo.conf. Booleans are 0 or not 0. */
typedef struct VEXAFETCHORAINFO {
    int32_t enabled;
    char szWhen[12];
    int32_t order; /* 1 "user", otherwise "request" */
    int32_t ulRate;
    int32_t dlRate;
    int32_t startPort;
    int32_t endPort;
    int32_t portMapEnabled;
    int32_t seedingInterval;
    int32_t seedingRatio;
    int32_t enableDht;
    int32_t dhtPort;
    int32_t btEncrypt;
    int32_t btMaxPeers;
    int32_t enableAmule;
    int32_t amuleUlRate;
    int32_t amuleDlRate;
    int32_t amuleTcpPort;
    int32_t amuleUdpPort;
    int32_t amuleMaxConn;
    int32_t amuleAutoConnect;
    int32_t maxTasks;
    char szNzbServer[64];
    int32_t nzbPort;
    int32_t nzbAuth;
    char szNzbUser[64];
    char szNzbPassword[32];
    int32_t nzbNumConn;
    int32_t ftpMaxEnable;
    int32_t ftpMax;
} VEXAFETCHORAINFO;

int VEXAFTPAddChrootUser(SzList *names);
int VEXAFTPDeleteChrootUser(const SzList *names);
int VEXAFTPEnumChrootUser(SzList **ppsl);
int VEXAFetchoraInfoSet(const VEXAFETCHORAINFO *info);
int VEXAFetchoraSignalScheduler(int signal);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_SERVICE_H */
