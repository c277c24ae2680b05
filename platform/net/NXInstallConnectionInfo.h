#pragma once
// Connection parameters of an install-protocol session: where a session that
// the Hubnode opens to a client goes. The members are plain values that
// callers overwrite per client.
#include <string>

class NXInstallConnectionInfo {
public:
    // Sets the defaults for a session to a client: the client's
    // communication-service port 8400 and event-service port 8402. Host and
    // client name are left as they are.
    void SetconnectToClientDefaults()
    {
        nxdPort = 8400;
        evmgrcPort = 8402;
    }

    std::string hostName;
    std::string clientName;
    unsigned long nxdPort = 0;
    unsigned long evmgrcPort = 0;
    // When not empty, a response pushed to a client goes to this numeric
    // address, at the client's recorded port, instead of the client's
    // recorded host: the address that the request it answers came from.
    std::string pushAddress;
};
