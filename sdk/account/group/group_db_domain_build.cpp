// The domain groups into the group set's name database, when the
// appliance is a domain member and Samba runs.
#define VEXA_MODULE "group_db_domain_build"
#include "account/account_set_family.h"

namespace vexa::account {

int GroupDBDomainBuild(VEXAGROUPDB *set) { return FamilyDomainBuild(kGroupFamily, set); }

} // namespace vexa::account
