#pragma once
// Runs the built nxhubd as an operator would: a child process whose stdout
// the test reads line by line and whose stderr goes to a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/NxChildEnvironment.h"
#include "support/NxInstallToolRun.h"
#include "support/NxWaitFor.h"

class NxHubProcess {
public:
    // Starts `nxhubd ARGUMENTS...` (the build's, or `program` with these
    // arguments), in `workingDirectory` when one is given, with `environment`
    // (NAME=VALUE entries) added to the test's own; stderr goes to
    // `stderrPath`.
    NxHubProcess(const std::vector<std::string>& arguments, std::string stderrPath,
                 const std::string& workingDirectory = "", const std::vector<std::string>& environment = {},
                 const std::string& program = NX_BINARY_DIR "/nxhubd")
        : m_stderrPath(std::move(stderrPath))
    {
        NxChildEnvironment childEnvironment(environment);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        int err = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0)
                ::_exit(126);
            ::execve(pointers[0], pointers.data(), childEnvironment.get());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err);
        m_stdout = out[0];
    }
    ~NxHubProcess()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            waitExit(std::chrono::seconds(10));
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
    }
    NxHubProcess(const NxHubProcess&) = delete;
    NxHubProcess& operator=(const NxHubProcess&) = delete;

    bool running() const { return m_pid > 0 && !m_exitCode; }

    // Waits for the line that says where it listens; false when the process
    // ends or says nothing of the kind in time. The TCP port is taken from it.
    // The bound is generous: a first start (--init) of a sanitizer build on a
    // machine loaded with a parallel build has taken over a minute; a start
    // that fails ends the process and the wait at once.
    bool waitListening(std::chrono::milliseconds within = std::chrono::seconds(180))
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t end = m_out.find('\n', m_scanned);
            if (end != std::string::npos) {
                std::string line = m_out.substr(m_scanned, end - m_scanned);
                m_scanned = end + 1;
                if (line.find("Listening on ") == std::string::npos)
                    continue;
                // "Listening on TCP 127.0.0.1:PORT and local socket PATH"
                std::size_t tcp = line.find("Listening on TCP ");
                if (tcp != std::string::npos) {
                    std::size_t colon = line.find(' ', tcp + 17);
                    colon = line.rfind(':', colon);
                    port = static_cast<unsigned>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
                }
                return true;
            }
            if (!readSome(deadline))
                return false;
        }
        return false;
    }

    // Waits for the process to end; its exit code, or nothing when it did
    // not end in time (-1 for an end by a signal).
    std::optional<int> waitExit(std::chrono::milliseconds within = std::chrono::seconds(60))
    {
        if (!m_exitCode) {
            m_exitCode = nxWaitForExit(m_pid, within);
            if (!m_exitCode)
                return std::nullopt;
        }
        while (readSome(std::chrono::steady_clock::now())) {
        }
        return m_exitCode;
    }

    void signal(int number) { ::kill(m_pid, number); }
    pid_t pid() const { return m_pid; }

    const std::string& out() const { return m_out; }
    std::string err() const { return slurpFile(m_stderrPath); }

    unsigned port = 0;

private:
    // Reads what stdout has until `deadline`; false at its end or on time-out.
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        if (m_stdout < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{m_stdout, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_out.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_stderrPath;
    std::string m_out;
    std::size_t m_scanned = 0;
    std::optional<int> m_exitCode;
};
