#pragma once
// Runs nx_host_entry (tests/support/hostentry/NxHostEntry.cpp): one of the
// host's direct calls into the library, made by a process of its own on the
// directory of an nxhubd (its var/hub.conf), and what the call gave back.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/NxChildEnvironment.h"
#include "support/NxInstallToolRun.h"
#include "support/NxWaitFor.h"

#ifndef NX_HOST_ENTRY
#error "NX_HOST_ENTRY names the nx_host_entry program of the build"
#endif

struct HostEntryRun {
    // 0 when the entry was called; 1 when it could not be (see err), 2 for
    // a wrong command line, -1 when the process ended by a signal or did
    // not end in time.
    int exitCode = -1;
    std::string out;
    std::string err;
    // The entry's result, and what else it gave back by name ("errorText",
    // "clientId", ...), and its response text (empty when it gives none).
    int result = -1;
    std::map<std::string, std::string> fields;
    std::string response;

    bool called() const { return exitCode == 0; }
};

// A running `nx_host_entry --config CONFIG ENTRY OPTIONS...`, with no input;
// its output goes to host-entry.out and host-entry.err in `scratchDir`;
// `environment` (NAME=VALUE entries) is added to the test's own. A
// test may kill it in the middle of its call, as a crash of the host does;
// it is killed when the object goes.
class NxHostEntryProcess {
public:
    NxHostEntryProcess(const std::string& configPath, const std::string& entry, const std::vector<std::string>& options,
                       const std::string& scratchDir, const std::vector<std::string>& environment = {})
        : m_outPath(scratchDir + "/host-entry.out"), m_errPath(scratchDir + "/host-entry.err")
    {
        NxChildEnvironment childEnvironment(environment);
        std::filesystem::create_directories(scratchDir);
        std::vector<std::string> argv{NX_HOST_ENTRY, "--config", configPath, entry};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(none, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            sigset_t empty;
            sigemptyset(&empty);
            ::sigprocmask(SIG_SETMASK, &empty, nullptr);
            ::execve(pointers[0], pointers.data(), childEnvironment.get());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
        ::close(none);
    }
    ~NxHostEntryProcess() { kill(); }
    NxHostEntryProcess(const NxHostEntryProcess&) = delete;
    NxHostEntryProcess& operator=(const NxHostEntryProcess&) = delete;

    // Waits for it to end, `within` at most (then it is killed): its exit
    // code, -1 when it ended by a signal, did not end in time or never ran.
    int wait(std::chrono::seconds within)
    {
        if (m_pid <= 0)
            return -1;
        const std::optional<int> code = nxWaitForExit(m_pid, within);
        if (!code) {
            kill();
            return -1;
        }
        m_pid = -1;
        return *code;
    }

    // Ends it at once.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    const std::string& outPath() const { return m_outPath; }
    const std::string& errPath() const { return m_errPath; }

private:
    std::string m_outPath;
    std::string m_errPath;
    pid_t m_pid = -1;
};

// Runs `nx_host_entry --config CONFIG ENTRY OPTIONS...` to its end (see
// NxHostEntryProcess). A run that takes longer than `within` is killed.
inline HostEntryRun runHostEntry(const std::string& configPath, const std::string& entry,
                                 const std::vector<std::string>& options, const std::string& scratchDir,
                                 std::chrono::seconds within = std::chrono::seconds(300))
{
    HostEntryRun run;
    NxHostEntryProcess process(configPath, entry, options, scratchDir);
    run.exitCode = process.wait(within);
    const std::string& outPath = process.outPath();
    const std::string& errPath = process.errPath();
    run.out = slurpFile(outPath);
    run.err = slurpFile(errPath);
    // "NAME: VALUE" lines, then the response to the end after "response:".
    std::size_t at = 0;
    while (at < run.out.size()) {
        std::size_t end = run.out.find('\n', at);
        if (end == std::string::npos)
            end = run.out.size();
        const std::string line = run.out.substr(at, end - at);
        at = end + 1;
        if (line == "response:") {
            run.response = at < run.out.size() ? run.out.substr(at) : std::string();
            break;
        }
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            run.fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    if (run.fields.count("result"))
        run.result = std::stoi(run.fields["result"]);
    return run;
}
