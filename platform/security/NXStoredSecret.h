#pragma once
// The one rule on a secret that the Hubnode keeps (a password, an access
// value, credentials): it is taken and kept only in a stored form of
// NXPassword that decrypts under the domain key loaded now, or as the empty
// text, which means "no secret". The request's admission and every writer
// of a secret column or property ask the same two questions.
#include <string>

// True when `text` is in one of the two stored forms and decrypts under the
// domain key (the plain text is wiped at once). A text that merely starts
// with a version tag, one encrypted under another key, and plain text all
// answer false, as does any text while no key is loaded.
bool NXIsStoredFormHere(const std::string& text);

// The empty text, or a stored form that decrypts here.
inline bool NXIsStoredFormOrEmpty(const std::string& text)
{
    return text.empty() || NXIsStoredFormHere(text);
}
