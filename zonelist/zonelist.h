// zonelist: asks an AppleTalk node for zone names with the Zone Information
// Protocol over ATP and prints them, one per line, converted from the
// Macintosh character set into the Unix character set.
#ifndef ZONELIST_ZONELIST_H
#define ZONELIST_ZONELIST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <netatalk/at.h>

// ZIP function codes.
inline constexpr uint8_t ZIP_GETMYZONE = 7;
inline constexpr uint8_t ZIP_GETZONELIST = 8;
inline constexpr uint8_t ZIP_GETLOCALZONES = 9;
// The ZIP socket when the services database has no "zip"/"ddp" entry.
inline constexpr uint8_t ZIP_DEFAULT_SOCKET = 6;
// A reply: the 4 ATP user bytes and the largest ATP data.
inline constexpr size_t ZIP_REPLY_SIZE = 582;

struct ZonelistOptions {
    uint8_t function = ZIP_GETZONELIST;
    const char *address = nullptr; // none: net 0, node 0
};

// The options and the optional address; false on a usage error.
bool ZonelistParseOptions(int argc, char **argv, ZonelistOptions *options);

// Parses "net.node" or "nethigh.netlow.node" into *addr (s_net in network
// byte order). 1 when valid, 0 when not.
int at_parse_addr(const char *text, atalk_addr *addr);

// The number of names wholly inside one reply as delivered by atp_rresp
// (LENGTH bytes); sets *last from the reply's last flag.
int ZonelistCountReply(const char *reply, size_t length, bool *last);

// The first NAMES names of a reply (as ZonelistCountReply counted them),
// printed to OUT one per line. Returns NAMES, or -1 when a raw name could
// not be copied (errno set).
int ZonelistPrintNames(const char *reply, int names, FILE *out);

// The names of one reply as delivered by atp_rresp (LENGTH bytes), printed
// to OUT one per line. Only names wholly inside the reply are printed.
// Sets *last from the reply's last flag. Returns the number of names
// printed, or -1 when a raw name could not be copied (errno set).
int ZonelistPrintReply(const char *reply, size_t length, FILE *out, bool *last);

// The whole command; returns the exit status.
int ZonelistMain(int argc, char **argv);

#endif
