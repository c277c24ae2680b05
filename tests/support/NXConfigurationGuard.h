#pragma once
// Puts the configuration store that was in place when it was made back in
// place when it goes: a test or fixture that loads a configuration of its
// own holds one, so that the tests after it see the process's store as it
// was.
#include <memory>

#include "platform/config/NXPlatformInfo.h"

class NXConfigurationGuard {
public:
    NXConfigurationGuard() : m_saved(NXPlatformInfo::CurrentConfiguration()) {}
    ~NXConfigurationGuard() { NXPlatformInfo::RestoreConfiguration(m_saved); }
    NXConfigurationGuard(const NXConfigurationGuard&) = delete;
    NXConfigurationGuard& operator=(const NXConfigurationGuard&) = delete;

private:
    std::shared_ptr<const void> m_saved;
};
