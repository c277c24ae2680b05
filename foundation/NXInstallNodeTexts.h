#pragma once
// The texts of a request's package nodes that the handlers store: each is
// bounded, and paths, account names and URLs hold no control character.
#include <cstddef>
#include <string>
#include <vector>

class CNMessageBase;

// The one bound of a text of a package node whose destination has no limit
// of its own (a property value, an agent's setting): paths, account names,
// URLs and every other text alike. A destination with a narrower column
// refuses a longer text itself.
inline constexpr std::size_t NX_NODE_TEXT_LIMIT = 2048;

// A text that is refused: where it stands ("element path/@attribute") and
// why, in a few words.
struct NXNodeTextFault {
    std::string where;
    std::string why;
};

// True for the name of an attribute that holds a path, an account name or
// a URL: "installDirectory", "logFileLocation", "userName", "domainName",
// "adminConsoleUrl", "searchSvcWebAlias", ..., or a mailbox's name
// ("mailboxName"), which names an account as well.
bool NXIsPathAccountOrUrl(const std::string& attribute);

// Checks every text of `node` and of its records (`path` is the element path
// of `node`, for the faults): none longer than NX_NODE_TEXT_LIMIT bytes, and
// no control character (C0, DEL, C1) nor broken UTF-8 in a path, an account
// name or a URL. Secret fields are left to the request's admission of
// secrets. Appends one fault per refused text.
void NXCheckNodeTexts(const CNMessageBase& node, const std::string& path, std::vector<NXNodeTextFault>& faults);
