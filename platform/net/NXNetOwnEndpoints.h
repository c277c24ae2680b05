#pragma once
// The service's own listening endpoints, as the listener bound them: a
// connection the Hubnode opens to a client never goes to one of them, or it
// would talk to itself in the client's name.
#include <sys/socket.h>

#include <string>

// Records (and forgets) an address and port that this process listens on.
// A wildcard address (0.0.0.0, ::) stands for every local address at its
// port; an IPv6 wildcard covers the IPv4 addresses too, as a dual-stack
// socket accepts them.
void NxNetAddOwnEndpoint(const sockaddr* address, socklen_t length);
void NxNetRemoveOwnEndpoint(const sockaddr* address, socklen_t length);

// Whether a connection to `address` (with its port) would reach one of the
// recorded endpoints: the same address and port, or the port of a wildcard
// endpoint at an address of this host (one a socket can bind to: any
// address of the loopback network, and every address of an interface).
bool NxNetIsOwnEndpoint(const sockaddr* address, socklen_t length);

// The reason a connection to an own endpoint is refused, for the log.
extern const char* const kNxNetOwnEndpointText;
