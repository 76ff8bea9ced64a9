// Reading one item of a string list.
#define VEXA_MODULE "list_get"
#include "list_internal.h"
#include "vexa_internal.h"

extern "C" const char *SzVLIBSzListGet(const SzList *psl, int index) {
    if (!psl || index < 0 || index >= psl->nItem) {
        VEXA_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return vexa::list::Text(psl, index);
}
