#pragma once
// Tests of nxhubd run as an operator runs it: on a configuration file of its
// own under the test's directory (var/hub.conf), which the first start with
// --init writes.
#include <memory>
#include <string>
#include <vector>

#include "support/NxHubProcess.h"
#include "support/TempDirTest.h"

class NxHubdConfigFileTest : public TempDirTest {
protected:
    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }
    std::string config() const { return var("hub.conf"); }

    // Starts the build's nxhubd on config() with `extra` arguments; each run
    // writes its stderr to a file of its own.
    std::unique_ptr<NxHubProcess> start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments{"--config", config()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<NxHubProcess>(arguments, m_dir + "/nxhubd-" + std::to_string(++m_runs) + ".err");
    }

private:
    int m_runs = 0;
};
