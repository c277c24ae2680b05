#pragma once
// The firewall control client's part in certificates: the key length of the
// certificates made for the domain, and the export of the domain's
// certificate revocation list (table APP_CRLExport) from the revoked client
// certificates. The export works on a transaction of its own: call it with no
// transaction open on the thread (after the change that revoked the
// certificates has committed).
#include <string>

#include "platform/base/CZuError.h"

// Named operations for the fault-injection hook.
#define NXSEC_OP_EXPORT_CRL "NxFwCtrlClnt::exportCRL"
#define NXSEC_OP_RENAME_HUBNODE "NxFwCtrlClnt::renameHubnode"

class NxFwCtrlClnt {
public:
    // Bits of the RSA keys of the certificates made for the domain.
    static int getCertKeyLength() { return 2048; }

    // Writes a new revocation list with the serial number of every revoked
    // certificate; an error value when it could not be written.
    CZuError exportCRL();

    // Has the firewall configuration of the client whose host name (in its
    // compared, lower-case form) is `mangledClientHostName` lead to the
    // Hubnode named `newHubnodeName` (table APP_FirewallHubnodeName); a
    // later rename replaces an earlier one. Works without a transaction of
    // the caller. An error value when either name is empty or the name could
    // not be recorded.
    CZuError renameHubnode(const std::string& mangledClientHostName, const std::string& newHubnodeName);
};
