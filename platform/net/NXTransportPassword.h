#pragma once
// The transport form of a person's password.
//
// A password field of a message (kind Password, e.g. the password of
// Common::UserPassword) normally holds a stored form of NXPassword, which
// only the Hubnode can read. A person may instead give the password in plain
// form, marked by the prefix "{NXPLAIN}":
//
//   <userAccount userName="admin" password="{NXPLAIN}my secret"/>
//
// The session layer accepts such a password only on the local socket, and
// turns it into the stored form as the message arrives; see
// NXInstallNetwork::ReceiveMessageAndWait. A text without the prefix is left
// as it is.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bstring.h"

class CNMessageBase;

inline constexpr std::string_view NX_TRANSPORT_PASSWORD_TAG = "{NXPLAIN}";

namespace NXTransportPassword {

// True when `password` is in transport form.
bool IsTransportForm(const bstring& password);

// The password fields of `message` and of all its records that are in
// transport form, in schema order.
std::vector<bstring*> Find(CNMessageBase& message);

// Replaces each password of `passwords` by the stored form of its plain text
// and wipes the plain text. On failure (no domain key, for one) returns
// false with the reason in `why`; every password is then wiped and left
// empty, so no plain text stays in the message.
bool ConvertToStoredForm(const std::vector<bstring*>& passwords, std::string& why);

} // namespace NXTransportPassword
