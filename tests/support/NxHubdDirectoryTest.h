#pragma once
// nxhubd on a directory of its own that outlives one run of the service: the
// test starts it, stops or kills it, reads and writes its database file
// between runs (and beside a run), and starts it again on the same
// directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/NxSqlFile.h"
#include "support/NxWaitFor.h"
#include "support/TempDirTest.h"

class NxHubdDirectoryTest : public TempDirTest {
protected:
    using Rows = NxSqlRows;

    void SetUp() override
    {
        TempDirTest::SetUp();
        std::filesystem::create_directories(var(""));
        std::ofstream(var("hub.conf")) << "[Platform]\nsInstance = Instance001\n"
                                       << platformSettings()
                                       << "[Network]\nnTcpPort = 0\nnPlainTcp = 1\nnMaxLocalSessions = 64\n"
                                          "[Hubnode]\nnOrbisId = 2\nsClientName = hub\nsHostName = hub.example\n"
                                          "[Database]\nsInstance = hub.db\npAccess =\n"
                                       << extraConfiguration();
    }

    void TearDown() override
    {
        if (m_hub && m_hub->running()) {
            EXPECT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
        }
        m_hub.reset();
        TempDirTest::TearDown();
    }

    // Sections added to the configuration of every run.
    virtual std::string extraConfiguration() const { return ""; }
    // Lines added to its section [Platform].
    virtual std::string platformSettings() const { return ""; }

    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }

    // Starts a run of the service, with `environment` (NAME=VALUE entries)
    // added to the test's own, and waits until it listens.
    bool startHub(const std::vector<std::string>& environment = {})
    {
        m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", var("hub.conf"), "--init"},
                                               m_dir + "/nxhubd-" + std::to_string(++m_runs) + ".err", "", environment);
        if (!m_hub->waitListening())
            return false;
        m_local = " --socket " + var("socket/nxhub.sock") + " --timeout 120";
        return true;
    }
    // Stops the run as an operator does; its exit code.
    std::optional<int> stopHub()
    {
        m_hub->signal(SIGTERM);
        return m_hub->waitExit(std::chrono::seconds(120));
    }
    // Ends the run at once, as a crash does.
    void killHub()
    {
        m_hub->signal(SIGKILL);
        m_hub->waitExit(std::chrono::seconds(30));
    }

    // Sends the request file with nxinstall over the local socket; the tool's
    // output files go to `scratch` (a directory of their own per concurrent
    // send).
    ToolRun send(const std::string& requestFile, const std::string& scratch)
    {
        std::filesystem::create_directories(scratch);
        return runNxInstall(scratch, "send " + requestFile + m_local);
    }

    // Rows of `sql` on the domain database, every value as text (NULL as
    // empty); a test failure when the statement fails.
    Rows rows(const std::string& sql) const { return nxSqlRows(var("hub.db"), sql); }
    std::string text(const std::string& sql) const
    {
        Rows found = rows(sql);
        return found.empty() || found[0].empty() ? std::string() : found[0][0];
    }
    long long number(const std::string& sql) const { return std::stoll("0" + text(sql)); }
    // Runs `sql` on the domain database; a test failure when it fails.
    bool exec(const std::string& sql) const { return nxSqlExec(var("hub.db"), sql); }

    // Polls `done` until it holds or `within` has passed; whether it held.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds within = kNxWaitBound)
    {
        return nxWaitUntil(done, within, std::chrono::milliseconds(20));
    }

    std::unique_ptr<NxHubProcess> m_hub;
    std::string m_local;
    int m_runs = 0;
};
