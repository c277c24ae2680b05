#pragma once
// Moving a client registered with this Hubnode to another managed domain:
// the client's configuration is read here, the client is told to register
// with the target Hubnode, and once it confirmed, it is uninstalled here.
#include "foundation/NXInstallExport.h"
#include "platform/base/CZuString.h"
#include "platform/message/CNMessageBase.h"

extern "C" {
// Moves client `clientId` to domain `targetDomainId`, for user `userId` in
// locale `localeId`. `registrationInfo` (a
// NXInstallManager::ClientRegistrationInfo, may be null) gives the account
// the client logs in with at the target and the organization's authorization
// code; either may be absent, and the configuration's own are sent then.
//
// The target must be a known domain other than this one (a domain id above
// 2, not this Hubnode's, with connection data in APP_OrbisInfo); otherwise
// nothing is sent (NX_MSG_MOVE_TARGET_UNKNOWN). The client is uninstalled
// here only once it answered the request to register there without error; a
// client that refused or did not answer stays registered here unchanged.
// The uninstall here runs for `userId` itself: it carries neither the
// administrator's id that the request to the client carries, nor the
// account, authorization code or GUID that went to the client. When that
// uninstall fails, its error is the result and the client's package records
// here are removed all the same (the client has left), its client record
// stays.
//
// 0 on success; otherwise an error code with its text in `errorText` (when
// not null): 0x40000c0 for an unknown client, the code of the configuration
// read, of the client's answer (-1 when it did not answer) or of the
// uninstall.
NX_EXPORT int RegisterClientToNewOB(unsigned long userId, unsigned long localeId, int clientId, int targetDomainId,
                                    CNMessageBase* registrationInfo, CZuString* errorText);
}
