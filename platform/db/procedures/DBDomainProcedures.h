#pragma once
// The stored procedures of the domain database, one registration function
// per area. Opening the domain database registers them all (again: a
// registration replaces the one before), so a procedure record can call
// them on any domain database the process opens.

void NXDBRegisterDomainProcedures();

// AppGetCloudListWithStatus over APP_IndexCloud.
void NXDBRegisterAppProcedures();
// APPCheckLoginRequiredForUser and sec_updateUserCredentials over SEC_User
// and SEC_UserCredential.
void NXDBRegisterSecurityProcedures();
