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

// The stored form (version 3) of `plain` into `stored`. False when it cannot
// be made (no domain key, for one), with the NXPasswordError in `error` when
// given; `stored` is then left empty.
bool NXEncryptText(const char* plain, std::string& stored, unsigned long* error = nullptr);

// The plain text of the stored form `stored` into `plain`. False when it does
// not decrypt under the domain key; `plain` is then left empty.
bool NXDecryptText(const std::string& stored, std::string& plain);
