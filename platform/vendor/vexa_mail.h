// libvexasdk: the system's mail settings, as the Management UI keeps them
// in "/etc/vexainfo.conf".
//
// VEXAMAILINFO is twelve text pointers (48 bytes on the appliance's 32-bit
// board): the SMTP server is the first field and the sender address the
// eighth, 28 bytes in on the board. Programs that only ask whether the
// system mail is configured read those two. The texts belong to the
// library and stay valid until the next VEXAMailGet of the process.
#ifndef VEXA_MAIL_H
#define VEXA_MAIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Keys of "/etc/vexainfo.conf", one per field.
#define SZK_MAIL_SERVER     "mailserver"
#define SZK_MAIL_PORT       "mailport"
#define SZK_MAIL_SSL        "mailssl"
#define SZK_MAIL_AUTH       "mailauth"
#define SZK_MAIL_USER       "mailuser"
#define SZK_MAIL_PASSWORD   "mailpasswd"
#define SZK_MAIL_SUBJECT    "mailsubject"
#define SZK_MAIL_SENDER     "mailfrom"
#define SZK_MAIL_RCPT1      "mailto1"
#define SZK_MAIL_RCPT2      "mailto2"
#define SZK_MAIL_RCPT3      "mailto3"
#define SZK_MAIL_LANGUAGE   "maillang"

typedef struct _tag_VEXAMAILINFO_ {
    const char *szServer;   // SMTP server
    const char *szPort;     // SMTP port ("" or a decimal number)
    const char *szSSL;      // "yes" when the server is reached over TLS
    const char *szAuth;     // "yes" when the server wants a login
    const char *szUser;
    const char *szPassword;
    const char *szSubject;  // subject prefix of the system's mails
    const char *szSender;   // sender address
    const char *szRcpt1;
    const char *szRcpt2;
    const char *szRcpt3;
    const char *szLanguage;
} VEXAMAILINFO, *PVEXAMAILINFO;

// Fills PINFO from "/etc/vexainfo.conf"; a key that is missing leaves its
// field an empty text. 0, or -1 (with the library's error code set) when
// the settings file or a value cannot be read; those fields are then empty
// texts.
int VEXAMailGet(PVEXAMAILINFO pInfo);

#ifdef __cplusplus
}
#endif

#endif
