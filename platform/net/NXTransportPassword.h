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
// So may an installer the password it made for a new client (the password of
// App::Client, a secret text field):
//
//   <client password="{NXPLAIN}made by the installer">
//
// The session layer accepts such a password only on a confidential session
// (the local socket, or an encrypted TCP session), and turns it into the
// stored form as the message arrives; see NXInstallNetwork::
// ReceiveMessageAndWait. A text without the prefix is left as it is. A login
// (the password of a user account in a login block, in any form) and a
// session token are taken on confidential sessions only too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bstring.h"

class CNMessageBase;

inline constexpr std::string_view NX_TRANSPORT_PASSWORD_TAG = "{NXPLAIN}";

// What a peer is told when a message is refused by the rule below.
inline constexpr const char* NX_TRANSPORT_PASSWORD_REFUSED =
    "A password in plain form is accepted only on the local socket of the Hubnode or over an encrypted session";
inline constexpr const char* NX_LOGIN_REFUSED =
    "A login or a session token is accepted only on the local socket of the Hubnode or over an encrypted session";
inline constexpr const char* NX_TRANSPORT_PASSWORD_NOT_STORED = "The password could not be stored: ";

// Why a secret of a message is not admitted.
enum class NXSecretFault {
    PlainText,    // neither a stored form nor the transport form
    NotDecrypted, // a stored form that does not decrypt under the domain key
    NotPlaced,    // a transport-form secret among what the schema does not know
};
// The fault in a few words, after the attribute's name.
const char* NXSecretFaultText(NXSecretFault fault);

// A secret that was not admitted: the element that holds it (its path of
// element names from the top element, "NXInstallManager_ClientSetup/
// clients/components/sqlAgent/userAccount"), the attribute, and the item of
// a list of the top element it lies in (listField 0 when it lies outside
// every such list).
struct NXSecretRefusal {
    std::string node;
    std::string attribute;
    std::uint32_t listField = 0;
    std::size_t index = 0;
    NXSecretFault fault = NXSecretFault::PlainText;
};

namespace NXTransportPassword {

// The texts of the secret fields of `message` and of all its records that
// hold the stored form (the fields of kind Password, and the secret texts
// that hold it: the client password of App::Client, the database access
// values, the web-server credentials) that are in transport form, in schema
// order.
std::vector<std::string*> Find(CNMessageBase& message);

// Replaces each password of `passwords` by the stored form of its plain text
// and wipes the plain text. On failure (no domain key, for one) returns
// false with the reason in `why`; every password is then wiped and left
// empty, so no plain text stays in the message.
bool ConvertToStoredForm(const std::vector<std::string*>& passwords, std::string& why);

// The password fields of `message` and of all its records that log a person
// in: the password of the user account (Common::UserPassword) of a login
// block (NXInstallManager::ClientAuthentication) when it is not empty, in
// whatever form, and every password field that holds a session token.
std::vector<std::string*> FindLogins(CNMessageBase& message);

// Applies the rule on a person's secrets to `message`, which arrived on a
// session that is `confidential` (the local socket, or an encrypted TCP
// session) or not. On a confidential session its transport-form passwords
// (but the texts their owners keep opaque, which AdmitSecrets takes) are
// turned into the stored form (false when they cannot be, with `why`
// NX_TRANSPORT_PASSWORD_NOT_STORED and the reason). On any other session a
// message that carries a transport-form password, a login or a session
// token is refused: false with `why` NX_TRANSPORT_PASSWORD_REFUSED or
// NX_LOGIN_REFUSED, and those secrets are wiped from the message.
bool AcceptSecrets(CNMessageBase& message, bool confidential, std::string& why);

// The admission of a request's secrets, once, before anything of it runs or
// is kept. Each set secret held in the stored form is taken as it is when
// empty (no secret) or in a stored form that decrypts under the domain key;
// in transport form it is turned into the stored form; a session token is
// taken in the login block only. A text its owner keeps opaque (web-server
// credentials) is taken in any form and encrypted as it came, without the
// transport mark: a stored form given is encrypted as a text too, so that it
// reads back as that stored form, never as its decryption. Any other value (plain text, a stored form
// that does not decrypt) is wiped and listed in `refused`, as is a
// transport-form secret among attributes and elements the schema does not
// know. False (with `why`) when a transport-form secret could not be
// stored: every transport-form secret of the message is then wiped.
bool AdmitSecrets(CNMessageBase& message, std::vector<NXSecretRefusal>& refused, std::string& why);

// Hands on `secret`, held in a stored form that decrypts here, in transport
// form (the plain text marked as such); the stored form is wiped. False, and
// `secret` left as it is, for a text in any other form. Only for a secret
// that then goes over a confidential session to a receiver entitled to its
// clear text.
bool HandOn(std::string& secret);

// Hands on each login of `message` (the password of the user account of a
// login block) that is in a stored form decrypting here in transport form,
// for another Hubnode that stores it under its own key. Only for a message
// that then goes over a confidential session straight to its peer: the
// plain text is in it. A login in any other form is left as it is. The
// number of logins handed on.
std::size_t HandOnLogins(CNMessageBase& message);

} // namespace NXTransportPassword
