#pragma once
// Small helpers of the session layer's socket code.
#include <sys/socket.h>

#include <chrono>
#include <string>

// "192.0.2.1:8410" or "[::1]:8410" for an IP address, "?" for anything else.
std::string NxNetAddressText(const sockaddr* address, socklen_t length);

// "5 s" for whole seconds, else "1500 ms".
std::string NxNetDurationText(std::chrono::milliseconds duration);

// The system's text for an errno value.
std::string NxNetErrorText(int error);

// Milliseconds left until `deadline` for poll, rounded up; 0 when it passed.
int NxNetPollTimeout(std::chrono::steady_clock::time_point deadline);

// Whether `address` is a loopback address (127.0.0.0/8, ::1, or an IPv4
// loopback address mapped into IPv6).
bool NxNetIsLoopback(const sockaddr* address);

// The key that every per-address bound counts a peer by: the IPv4 address
// ("192.0.2.1", an IPv4 address mapped into IPv6 included), or the network
// of an IPv6 address, its first `ipv6PrefixLength` bits ("2001:db8:1:2::/64";
// the whole address at 128), since one host may hold a whole IPv6 network.
// "?" for anything else.
std::string NxNetAddressKey(const sockaddr* address, socklen_t length, unsigned ipv6PrefixLength);
