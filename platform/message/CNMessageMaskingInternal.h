#pragma once
// Shared by the two files of the masking of log text only: values and parsed XML
// (CNMessageMasking.cpp) use the references and the scan for secret names (CNMessageMaskingScan.cpp).
#include <cstddef>
#include <string>
#include <string_view>

// Hidden: the platform's interface is visible, these are not part of it.
#pragma GCC visibility push(hidden)
namespace cnmasking_detail {

// The body of one reference at `at` (after its '&'): a predefined entity or a
// character reference of any code point, in decimal or in hexadecimal of
// either case. Its length (with the ';') and its character in `cp`; 0 when
// there is none.
std::size_t referenceBody(std::string_view s, std::size_t at, char32_t& cp);

// Whether an attribute of this name names the secret its element holds
// ("key", "name": `<add key="password" value="S"/>`).
bool isKeyAttribute(std::string_view name);

// Masks `text` (as written, at any depth of escaping) into `out` (see
// CNMaskMarkersInText), in one pass.
void scanMarkers(std::string_view text, std::string& out);

} // namespace cnmasking_detail
#pragma GCC visibility pop
