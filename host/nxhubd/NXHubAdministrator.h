#pragma once
// The administrator account of the domain, made on the first start.
//
//   [Security]
//   sAdminLogin         login name of the administrator; default admin
//   pAdminPassword      its password in the stored (encrypted) form, as
//                       nxhubd --store-secret prints it; optional. Set after
//                       the first start, it becomes the existing account's
//                       password at the next start
//   sAdminPasswordFile  where a generated password is written once (mode
//                       0600) when pAdminPassword is not set; default
//                       admin.password in the base directory
#include <cstring>
#include <string>

#include "platform/config/NXPlatformInfo.h"

// A password held in memory only as long as needed, wiped when dropped.
struct NXHubSecretText {
    std::string text;
    NXHubSecretText() = default;
    NXHubSecretText(const NXHubSecretText&) = delete;
    NXHubSecretText& operator=(const NXHubSecretText&) = delete;
    ~NXHubSecretText() { explicit_bzero(text.data(), text.size()); }
};

// Makes sure the domain has its administrator account, with the
// administration capability on this Hubnode. An existing account keeps its
// password unless pAdminPassword sets another one. The password is never logged; only the file that holds a generated
// one is named. `announce` receives the lines for the operator.
//
// This is the first-start setup of a domain: in the same transaction, a new
// domain gets the product catalogue of `productCatalogue` (NXHubCatalogue.h),
// so a start that stops half-way leaves neither behind.
bool EnsureAdministratorAccount(const NXPlatformSettings& settings, const std::string& productCatalogue,
                                std::string& error, void (*announce)(const char* format, ...));
