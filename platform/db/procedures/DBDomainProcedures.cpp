// The registration of every stored procedure of the domain database, area by
// area.
#include "platform/db/procedures/DBDomainProcedures.h"

void NXDBRegisterDomainProcedures()
{
    NXDBRegisterAppProcedures();
    NXDBRegisterSecurityProcedures();
}
