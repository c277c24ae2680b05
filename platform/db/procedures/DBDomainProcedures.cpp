#include "platform/db/procedures/DBDomainProcedures.h"

void NXDBRegisterDomainProcedures()
{
    NXDBRegisterAppProcedures();
    NXDBRegisterSecurityProcedures();
}
