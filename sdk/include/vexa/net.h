/*
 * vexa/net.h - libvexa: network interfaces and MTU.
 * Included by vexa.h; callers include vexa.h.
 */
#ifndef VEXA_NET_H
#define VEXA_NET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface kinds of VEXANetGetInterfaceInfo. */
#define NETIF_KIND_NO_BOND_MASTER 1 /* also leaves out bonding masters */
#define NETIF_KIND_NO_BOND_SLAVE  2 /* also leaves out bonding slaves */
#define NETIF_KIND_ALL            3

#define NETIF_LINK_RUNNING 2

typedef struct VEXANETIF {
    char szName[16];
    unsigned char rgbHwAddr[6];
    char szIPv4[70];
    int32_t linkState;
    int32_t flags;
} VEXANETIF;

typedef struct VEXAETHINFO {
    int32_t speed;  /* 10, 100, 1000 Mbit/s; -1 other */
    int32_t duplex; /* 0 half, 1 full, -1 unknown */
    int32_t mtu;    /* -1 unknown */
} VEXAETHINFO;

int VEXANetGetInterfaceInfo(VEXANETIF *records, int max, int kind);
int VEXANetGetEthInfo(VEXAETHINFO *info, const char *name);
int VEXANetGetMTUSetting(const char *name);
int VEXANetSetMTUEth(const char *mtu, const char *name);
int VEXANetConfSetMTUValue(const char *mtu, const char *name);
int VEXANetSetMTUValue(const char *mtu, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_NET_H */
