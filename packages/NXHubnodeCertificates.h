#pragma once
// The one way the Hubnode package reaches the domain's certificates: the
// certificate operation belongs to the client lifecycle (lifecycle/), which
// stands above the package handlers, so the handler calls it through this
// declaration and lifecycle/ defines it (NXDomainCertificates.cpp).
#include <string>

class DBtran;

// Creates what is missing of the domain's certificates in the caller's
// transaction, which it never ends. True when everything exists or was made;
// false with a one-line reason in `errorText`. `previousReleaseId` is the
// previous release of the Hubnode's client.
bool NXCreateDomainCertificates(int previousReleaseId, std::string& errorText, DBtran* tran);
