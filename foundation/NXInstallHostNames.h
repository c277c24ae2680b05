#pragma once
// Host names given for a client, as the Hubnode compares them and connects
// to them. A host name is compared without letter case and without the dots
// at its end ("srv.example." names srv.example), here and in the check of
// the Hubnode's own names (UtilIsHubnodeName).
#include <string>
#include <string_view>

// `host` without the dots at its end. A name of dots only is given back as
// it is.
std::string UtilHostNameWithoutTrailingDot(std::string_view host);

// Whether the host name `host` leads back to the machine that connects to
// it, whoever resolves it: "localhost" or a name under it, 127.0.0.1 in any
// form the resolver takes ("127.1", "2130706433"), ::1 in any form (also in
// brackets, with a zone, or as a mapped IPv4 127.0.0.1), or the unspecified
// address (0.0.0.0, ::), which reaches the local host too; letter case and
// trailing dots aside. The other addresses of the loopback network are hosts
// of their own: peers on one machine are told apart by them. A client that a
// remote peer registers may not take one of these names: the Hubnode would
// connect to itself in the client's name.
bool UtilIsLoopbackHostName(std::string_view host);

// Whether `host` names the address the service's TCP listener is configured
// on ([Network] sTcpAddress) as written there, in any written form of the
// same address; letter case and trailing dots aside. A client that a remote
// peer registers may not take it: the Hubnode would connect to itself.
// (Every connection to a client also refuses the service's own listening
// endpoints as they resolve: NXNetOwnEndpoints.h.)
bool UtilIsListenAddress(std::string_view host);

// Whether `host` holds a character that name resolution reads as an ASCII
// one: a fullwidth form of an ASCII character (U+FF01-U+FF5E: "victim" in
// fullwidth letters)
// or an ideographic full stop (U+3002, U+FF61), read as a dot. Such a host
// name is another host's name in disguise; a new client may not take it.
// False for a text that is not valid UTF-8 (the names check refuses that).
bool UtilHostNameInDisguise(std::string_view host);
