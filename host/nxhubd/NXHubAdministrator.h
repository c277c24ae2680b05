#pragma once
// The administrator account of the domain, made on the first start.
#include "platform/config/NXPlatformInfo.h"

// Makes sure the domain has its administrator account. The platform has no
// user accounts yet: for now this only logs that no account was made, and
// succeeds so that the service still starts.
bool EnsureAdministratorAccount(const NXPlatformSettings& settings, std::string& error);
