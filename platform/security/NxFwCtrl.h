#pragma once
// The firewall control service: the firewall configuration a client takes
// when it is installed with the Hubnode's built-in certificate, and that is
// pushed to it when its client groups change.
#include <string>

#include "platform/base/CZuError.h"

// Named operation for the fault-injection hook.
#define NXSEC_OP_GEN_FW_CONFIG "NxFwCtrl::genFwConfig"

class NxFwCtrl {
public:
    // The client's firewall configuration blob: the one the client's domain
    // keeps (APP_OrbisInfo.FWConfig of the domain in APP_Client.origOBId,
    // this Hubnode's own domain 2 for a client recorded without one), when
    // that domain has a firewall connection set (firewallConnectionType
    // above 0). Empty, and no error, when the domain keeps none. An error
    // (and an empty blob) when the client is not recorded or the database
    // cannot be read. The blob carries secrets: it is never logged. Works
    // without a transaction of the caller.
    static CZuError genFwConfig(unsigned long clientId, std::string& blob);
};
