#pragma once
// GUIDs of the domain's clients.
#include <string>

// A new random GUID (RFC 4122 version 4, from libuuid) in the text form that
// stored GUIDs have: 8-4-4-4-12 upper-case hex digits. Stored GUIDs are
// compared without regard to letter case, since clients and older records
// may give them in lower case.
std::string NXNewGuid();
