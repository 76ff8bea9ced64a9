// The domain accounts into the user set's name database, when the
// appliance is a domain member and Samba runs.
#define VEXA_MODULE "user_db_domain_build"
#include "account/account_set_family.h"

namespace vexa::account {

int UserDBDomainBuild(VEXAUSERDB *set) { return FamilyDomainBuild(kUserFamily, set); }

} // namespace vexa::account
