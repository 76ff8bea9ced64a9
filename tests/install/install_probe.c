/*
 * A program of a library user, built against the installed headers and
 * libraries through pkg-config (scripts/test-install.sh): a string list in
 * its stored form, a code page conversion through the installed converter
 * tables and the maker's md enumeration.
 */
#include <stdio.h>
#include <stdlib.h>

#include "vexasdk.h"

int main(void) {
    SzList *psl = PslVLIBSzListAlloc(512);
    if (!psl || VLIBSzListPush(&psl, "alpha") < 0 || VLIBSzListPush(&psl, "beta") < 0) {
        fprintf(stderr, "list: vexaerr=0x%04X\n", VLIBErrGet());
        return 1;
    }
    unsigned char *stored = VEXAListDBPack(psl, psl->cbAlloc);
    if (!stored) return 1;
    printf("list %d items:", psl->nItem);
    for (int i = 0; i < 32; ++i) printf(" %02x", stored[i]);
    printf("\n");
    free(stored);
    VLIBSzListFree(psl);

    /* "caf\x8e" in Mac Roman (Western European Mac converter). */
    char utf8[32];
    int number = VEXACodepageValueParse(CODEPAGE_TYPE_MAC, "fre");
    if (number < 0 || VLIBUnicodeStrCPToUTF8(number, "caf\x8e", utf8, sizeof utf8) < 0) {
        fprintf(stderr, "convert: vexaerr=0x%04X\n", VLIBErrGet());
        return 1;
    }
    printf("mac roman: %s\n", utf8);

    SzList *arrays = PslVLIBSzListAlloc(256);
    if (!arrays || RAIDPathEnum(&arrays) < 0) {
        fprintf(stderr, "arrays: vexaerr=0x%04X\n", VLIBErrGet());
        return 1;
    }
    printf("arrays: %d\n", arrays->nItem);
    VLIBSzListFree(arrays);
    return 0;
}
