#pragma once
// Process-wide state that a test may change for its own time only: the
// configuration store, the current instance (focus), the Hubnode's names
// and the Orbis id kept by the request cache, the run directory of named mutexes, the
// fallback directory of the install manager's log, the password-hash
// iterations and TZ. A listener takes that state before each test and
// compares it after the test: a test that leaves it changed fails, and the
// state is put back, so that the tests after it run as they would in any
// order.
//
// Each test program registers the listener once (a source of its own per
// program calls NXRegisterProcessStateCheck from a static initializer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/base/NxNamedMutex.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvRequestLog.h"
#include "platform/security/NXPasswordHash.h"

namespace nxprocessstate {

struct State {
    std::shared_ptr<const void> configuration;
    std::string focus;
    std::string hubnodeName;
    std::string hubnodeClientName;
    std::string runDirectory;
    std::string fallbackDirectory;
    unsigned hashIterations = 0;
    int orbisId = 0;
    std::optional<std::string> tz;

    static State Take()
    {
        State state;
        state.configuration = NXPlatformInfo::CurrentConfiguration();
        state.focus = NXPI_Focus::getFocus();
        state.hubnodeName = NXCache::GetHubnodeName();
        state.hubnodeClientName = NXCache::GetHubnodeClientName();
        state.runDirectory = NxNamedMutex::GetRunDirectory();
        state.fallbackDirectory = NXKelLog::GetFallbackDirectory();
        state.hashIterations = NXGetPasswordHashIterations();
        state.orbisId = NXCache::GetOrbisId();
        if (const char* tz = std::getenv("TZ"))
            state.tz = tz;
        return state;
    }
};

// Puts back what a test left changed of `before`; the names of what it was.
inline std::vector<std::string> restore(const State& before)
{
    std::vector<std::string> changed;
    if (NXPlatformInfo::CurrentConfiguration() != before.configuration) {
        changed.push_back("the configuration");
        NXPlatformInfo::RestoreConfiguration(before.configuration);
    }
    // The focus, the hash iterations: an override, else the configuration's.
    if (NXPI_Focus::getFocus() != before.focus) {
        changed.push_back("the focus");
        NXPI_Focus::setFocus("");
        if (NXPI_Focus::getFocus() != before.focus)
            NXPI_Focus::setFocus(before.focus);
    }
    if (NXGetPasswordHashIterations() != before.hashIterations) {
        changed.push_back("the password-hash iterations");
        NXSetPasswordHashIterations(0);
        if (NXGetPasswordHashIterations() != before.hashIterations)
            NXSetPasswordHashIterations(before.hashIterations);
    }
    if (NXCache::GetOrbisId() != before.orbisId) {
        changed.push_back("the Orbis id the request cache keeps");
        NXCache::ForgetOrbisId();
    }
    if (NXCache::GetHubnodeName() != before.hubnodeName) {
        changed.push_back("the request cache's Hubnode name");
        NXCache::SetHubnodeName(before.hubnodeName);
    }
    if (NXCache::GetHubnodeClientName() != before.hubnodeClientName) {
        changed.push_back("the request cache's Hubnode client name");
        NXCache::SetHubnodeClientName(before.hubnodeClientName);
    }
    if (NxNamedMutex::GetRunDirectory() != before.runDirectory) {
        changed.push_back("the run directory of named mutexes");
        NxNamedMutex::SetRunDirectory(before.runDirectory);
    }
    if (NXKelLog::GetFallbackDirectory() != before.fallbackDirectory) {
        changed.push_back("the log's fallback directory");
        NXKelLog::SetFallbackDirectory(before.fallbackDirectory);
    }
    const char* tz = std::getenv("TZ");
    if ((tz != nullptr) != before.tz.has_value() || (tz && *before.tz != tz)) {
        changed.push_back("TZ");
        if (before.tz)
            ::setenv("TZ", before.tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    return changed;
}

class Check : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_before = State::Take();
        // The caps on refused requests' log lines count afresh: what one test
        // was refused does not leave out the lines of the next.
        EvUnidentifiedLogCap::Process().EndMinute();
    }

    // Runs before the result printer's end of the test (end events go to
    // the listeners in reverse order), so that the test shows as failed.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        const std::vector<std::string> changed = restore(m_before);
        if (changed.empty())
            return;
        std::string what;
        for (const std::string& name : changed)
            what += (what.empty() ? "" : ", ") + name;
        ADD_FAILURE() << "the test left process-wide state changed: " << what;
    }

private:
    State m_before;
};

} // namespace nxprocessstate

inline bool NXRegisterProcessStateCheck()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new nxprocessstate::Check);
    return true;
}
