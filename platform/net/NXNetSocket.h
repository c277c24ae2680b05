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
