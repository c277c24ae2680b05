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
#include "support/TempDirTest.h"

class NxHubdDirectoryTest : public TempDirTest {
protected:
    using Rows = std::vector<std::vector<std::string>>;

    void SetUp() override
    {
        TempDirTest::SetUp();
        std::filesystem::create_directories(var(""));
        std::ofstream(var("hub.conf")) << "[Platform]\nsInstance = Instance001\n"
                                          "[Network]\nnTcpPort = 0\nnMaxLocalSessions = 64\n"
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

    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }

    // Starts a run of the service and waits until it listens.
    bool startHub()
    {
        m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", var("hub.conf")},
                                               m_dir + "/nxhubd-" + std::to_string(++m_runs) + ".err");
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
    Rows rows(const std::string& sql) const
    {
        Rows found;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(var("hub.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    std::vector<std::string> row;
                    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                        const unsigned char* value = sqlite3_column_text(statement, i);
                        row.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
                    }
                    found.push_back(std::move(row));
                }
            } else {
                ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return found;
    }
    std::string text(const std::string& sql) const
    {
        Rows found = rows(sql);
        return found.empty() || found[0].empty() ? std::string() : found[0][0];
    }
    long long number(const std::string& sql) const { return std::stoll("0" + text(sql)); }
    // Runs `sql` on the domain database; a test failure when it fails.
    bool exec(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(var("hub.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 10000);
            char* error = nullptr;
            ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
            if (!ok)
                ADD_FAILURE() << (error ? error : "") << ": " << sql;
            sqlite3_free(error);
        }
        sqlite3_close(db);
        return ok;
    }

    // Polls `done` until it holds or `within` has passed; whether it held.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    std::unique_ptr<NxHubProcess> m_hub;
    std::string m_local;
    int m_runs = 0;
};
