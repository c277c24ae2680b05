#pragma once
// nxhubd serving a domain of generated clients, on a temp directory of its
// own and a free loopback port, with the shipped defaults otherwise: a
// first start makes the domain, the service stops, the generated clients
// of the benchmarks' generator (bench/BenchDomain.h) are added to its
// database, and it starts again. Made once for a suite of tests, which
// reach it with nxinstall over the local socket and over TLS.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchDomain.h"
#include "support/NxHubProcess.h"
#include "support/NxInstallToolRun.h"
#include "support/NxSqlFile.h"

class NxGeneratedHub {
public:
    // Makes the service with `clients` generated clients of `packages`;
    // problem() says what failed, empty when it serves.
    NxGeneratedHub(int clients, const nxbench::ClientPackages& packages)
    {
        char pattern[] = "/tmp/nxtest.XXXXXX";
        if (!::mkdtemp(pattern)) {
            m_problem = "no temp directory";
            return;
        }
        m_dir = pattern;
        std::filesystem::create_directories(var(""));
        std::ofstream(var("hub.conf")) << "[Network]\nnTcpPort = 0\n";
        if (!start(true))
            return;
        if (!stop())
            return;
        const auto began = std::chrono::steady_clock::now();
        m_problem = nxbench::addClients(var("hub.db"), clients, packages);
        generated = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        if (!m_problem.empty() || !start(false))
            return;
        std::string password = slurpFile(var("admin.password"));
        while (!password.empty() && std::isspace(static_cast<unsigned char>(password.back())))
            password.pop_back();
        std::ofstream(m_dir + "/admin-login") << password;
        if (password.empty())
            m_problem = "the first start left no administrator's password";
    }
    ~NxGeneratedHub()
    {
        m_hub.reset();
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    NxGeneratedHub(const NxGeneratedHub&) = delete;
    NxGeneratedHub& operator=(const NxGeneratedHub&) = delete;

    const std::string& problem() const { return m_problem; }
    std::string var(const std::string& name) const { return m_dir + "/var/" + name; }

    // nxinstall's arguments for the local socket, and for TLS as the
    // administrator (the login of --user in place of the request's own).
    std::string local() const { return " --socket " + var("socket/nxhub.sock") + " --timeout 120"; }
    std::string tlsAsAdministrator() const
    {
        return " --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + var("certs/domain-ca.pem") +
               " --user admin --password-file " + m_dir + "/admin-login --timeout 120";
    }

    ToolRun nxinstall(const std::string& arguments) const { return runNxInstall(m_dir, arguments); }
    // Writes `content` to a file of that name beside the service; its path.
    std::string writeFile(const std::string& name, const std::string& content) const
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string text(const std::string& sql) const
    {
        const NxSqlRows rows = nxSqlRows(var("hub.db"), sql);
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }
    std::string log() const { return slurpFile(var("log/NxInstallMgr.log")); }
    std::string err() const { return m_hub ? m_hub->err() : std::string(); }

    // Stops the service; whether it ended with exit code 0 (else problem()
    // says how it ended).
    bool stop()
    {
        if (!m_hub || !m_hub->running())
            return true;
        m_hub->signal(SIGTERM);
        const std::optional<int> code = m_hub->waitExit();
        if (code == std::optional<int>(0))
            return true;
        m_problem = "nxhubd ended with " + (code ? std::to_string(*code) : std::string("no exit in time")) + ": " +
                    m_hub->err();
        return false;
    }

    // How long adding the generated clients took.
    std::chrono::milliseconds generated{0};

private:
    bool start(bool init)
    {
        std::vector<std::string> arguments{"--config", var("hub.conf")};
        if (init)
            arguments.push_back("--init");
        m_hub = std::make_unique<NxHubProcess>(arguments, m_dir + "/nxhubd-" + std::to_string(++m_starts) + ".err");
        if (m_hub->waitListening())
            return true;
        m_problem = "nxhubd did not start: " + m_hub->out() + m_hub->err();
        return false;
    }

    std::string m_dir;
    std::string m_problem;
    std::unique_ptr<NxHubProcess> m_hub;
    int m_starts = 0;
};
