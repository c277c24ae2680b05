#pragma once
// The firewall control service: the firewall configuration a client takes
// when it is installed with the Hubnode's built-in certificate.
#include <string>

#include "platform/base/CZuError.h"

class NxFwCtrl {
public:
    // The client's firewall configuration blob. The blob carries secrets: it
    // is never logged. This Hubnode keeps no firewall configuration store
    // yet, so every call answers with an error and an empty blob.
    static CZuError genFwConfig(unsigned long clientId, std::string& blob);
};
