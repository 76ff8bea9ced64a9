// The user lists of a share section ("invalid users", "valid users", "read
// list", "write list") as Samba reads them. Samba splits such a list at
// blanks as well as at commas, so an item that holds a blank (a user "bob
// smith", a group "@my group") is written in double quotes, which Samba
// reads as one item, groups included ("@my group" stays a group). The
// share records keep plain comma lists; the quotes exist only in the file.
#define VEXA_MODULE "share_conf_list"
#include "account/account_internal.h"

namespace vexa::account {

std::string ShareConfListWrite(std::string_view list) {
    std::string out;
    bool first = true;
    for (std::string_view item : SplitFields(list, ',')) {
        if (!first) out.push_back(',');
        first = false;
        if (item.find_first_of(" \t") != std::string_view::npos) {
            out.push_back('"');
            out += item;
            out.push_back('"');
        } else {
            out += item;
        }
    }
    return out;
}

// Names cannot hold a double quote (the name check), so every quote of a
// list is the file's own: dropping them gives the items back. A list that
// an older firmware wrote without quotes reads as it always did.
std::string ShareConfListRead(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '"') out.push_back(c);
    }
    return out;
}

} // namespace vexa::account
