// VEXAMailGet: the system's mail settings record.
#include "vexa_mail.h"

#include "vexa.h"

#include <array>
#include <cstddef>

// The sender is the eighth pointer, 28 bytes in on the 32-bit board.
static_assert(offsetof(VEXAMAILINFO, szSender) == 7 * sizeof(const char *));
static_assert(sizeof(VEXAMAILINFO) == 12 * sizeof(const char *));

namespace {

constexpr const char *kSettings = "/etc/vexainfo.conf";
constexpr int kValueSize = 512;

struct Field {
    const char *key;
    const char *VEXAMAILINFO::*field;
};

constexpr Field kFields[] = {
    {SZK_MAIL_SERVER, &VEXAMAILINFO::szServer},     {SZK_MAIL_PORT, &VEXAMAILINFO::szPort},
    {SZK_MAIL_SSL, &VEXAMAILINFO::szSSL},           {SZK_MAIL_AUTH, &VEXAMAILINFO::szAuth},
    {SZK_MAIL_USER, &VEXAMAILINFO::szUser},         {SZK_MAIL_PASSWORD, &VEXAMAILINFO::szPassword},
    {SZK_MAIL_SUBJECT, &VEXAMAILINFO::szSubject},   {SZK_MAIL_SENDER, &VEXAMAILINFO::szSender},
    {SZK_MAIL_RCPT1, &VEXAMAILINFO::szRcpt1},       {SZK_MAIL_RCPT2, &VEXAMAILINFO::szRcpt2},
    {SZK_MAIL_RCPT3, &VEXAMAILINFO::szRcpt3},       {SZK_MAIL_LANGUAGE, &VEXAMAILINFO::szLanguage},
};

// The texts of the last call.
std::array<std::array<char, kValueSize>, std::size(kFields)> gValues;

} // namespace

extern "C" int VEXAMailGet(PVEXAMAILINFO pInfo) {
    if (!pInfo) return -1;
    int result = 0;
    bool fileMissing = false;
    for (size_t i = 0; i < std::size(kFields); ++i) {
        char *value = gValues[i].data();
        value[0] = '\0';
        // Without the file nothing else will be found either; a value too
        // long for its field leaves only that field empty.
        if (!fileMissing && VLIBFileGetKeyValue(kSettings, kFields[i].key, value, kValueSize, 0) < 0) {
            value[0] = '\0';
            result = -1;
            fileMissing = VLIBErrGet() == ERR_OPEN_FAILED;
        }
        pInfo->*kFields[i].field = value;
    }
    return result;
}
