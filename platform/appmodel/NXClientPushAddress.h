#pragma once
// The only address pushes to a client go to. A client that a remote peer
// registered without being identified gets pushes (responses, settings, any
// request this Hubnode sends it) only at the address that peer registered it
// from, not at the host name it stated. The binding is a property of the
// client (APP_ClientProp) that exists while the client is bound; an empty
// value binds it to no address (nothing is pushed).
#include <string>

#include "platform/appmodel/ClientProperties.h"

inline constexpr const char* NX_PROP_PUSH_ONLY_ADDRESS = "Push Only Address";

// 0 with the address when the client is bound; 0x80001 when it is not.
inline int NXGetClientPushAddress(unsigned long clientId, std::string& address, DBtran* tran)
{
    return ClientProperties(clientId).get(NX_PROP_PUSH_ONLY_ADDRESS, address, tran);
}
inline int NXSetClientPushAddress(unsigned long clientId, const std::string& address, DBtran* tran)
{
    return ClientProperties(clientId).set(NX_PROP_PUSH_ONLY_ADDRESS, address, tran);
}
// Lifts the binding; 0 also when the client was not bound.
inline int NXClearClientPushAddress(unsigned long clientId, DBtran* tran)
{
    return ClientProperties(clientId).remove(NX_PROP_PUSH_ONLY_ADDRESS, tran);
}
