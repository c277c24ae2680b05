#pragma once
// A client of the domain played by nx_test_peer, a process of its own on
// loopback (tests/support/peer/NxTestPeer.cpp): the test starts it with a
// script of replies, reads the port it listens on, waits for its n-th
// request by polling the files it writes (with a deadline), reads those
// requests, and stops it. The peer ends with the test process too: with the
// thread that started it (start peers from the test's own thread), and when
// its standard input, a pipe that only this object holds open, closes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxDomainCertificate.h"
#include "support/NxInstallToolRun.h"
#include "support/NxSqlFile.h"
#include "support/NxWaitFor.h"

#ifndef NX_TEST_PEER
#error "NX_TEST_PEER names the nx_test_peer program of the build"
#endif

// How nx_test_peer listens and what else it serves.
struct NxTestPeerOptions {
    // Where it listens: a loopback address, and 0 for a free port.
    std::string address = "127.0.0.1";
    unsigned port = 0;
    // A file it uploads to each request for a file, announced as
    // `serveName` (default: its base name).
    std::string serveFile = {};
    std::string serveName = {};
    // TLS: its certificate (PEM file), its private key (a file with the
    // stored form) and the domain key that key is stored under.
    std::string tlsCertificate = {};
    std::string tlsPrivateKey = {};
    std::string domainKey = {};
};

class NxTestPeerProcess {
public:
    using Options = NxTestPeerOptions;

    // Starts the peer with `script` (nx_test_peer's replies: echo, code=N,
    // xml=FILE, silence, broken, close); it writes its requests to `dir`.
    // Waits until it listens (see started()).
    NxTestPeerProcess(std::string dir, const std::vector<std::string>& script, const Options& options = {})
        : m_dir(std::move(dir)), m_address(options.address)
    {
        std::filesystem::create_directories(m_dir);
        std::vector<std::string> argv{
            NX_TEST_PEER, "--dir", m_dir, "--address", options.address, "--port", std::to_string(options.port)};
        if (!options.serveFile.empty()) {
            argv.insert(argv.end(), {"--serve-file", options.serveFile});
            if (!options.serveName.empty())
                argv.insert(argv.end(), {"--serve-name", options.serveName});
        }
        if (!options.tlsCertificate.empty())
            argv.insert(argv.end(), {"--tls-certificate", options.tlsCertificate, "--tls-private-key",
                                     options.tlsPrivateKey, "--domain-key", options.domainKey});
        argv.insert(argv.end(), script.begin(), script.end());
        std::vector<char*> pointers;
        for (auto& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);

        // Both pipes close on exec in every other child of the test, so
        // that only this peer holds their ends.
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        const std::string errPath = m_dir + "/peer.err";
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t test = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Ends with the thread that started it; at once when the test
            // process is gone already.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != test)
                ::_exit(126);
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::dup2(err, 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        ::close(err);
        m_input = input[1];
        m_output = output[0];
        if (m_pid > 0)
            readPort(std::chrono::seconds(60));
    }
    ~NxTestPeerProcess()
    {
        stop();
        if (m_output >= 0)
            ::close(m_output);
    }
    NxTestPeerProcess(const NxTestPeerProcess&) = delete;
    NxTestPeerProcess& operator=(const NxTestPeerProcess&) = delete;

    // Whether it listens.
    bool started() const { return m_port != 0; }
    unsigned port() const { return m_port; }
    const std::string& address() const { return m_address; }
    const std::string& dir() const { return m_dir; }
    // What it said on stderr.
    std::string err() const { return slurpFile(m_dir + "/peer.err"); }

    // True once its `n`-th request (from 1) is there, within `within` (a
    // safety bound: the wait ends as soon as it is there).
    bool waitForRequest(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(60)) const
    {
        return nxWaitForFile(requestPath(n), within);
    }
    bool waitForFileRequest(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(60)) const
    {
        return nxWaitForFile(m_dir + "/file-request-" + std::to_string(n) + ".txt", within);
    }
    // The requests received so far.
    std::size_t requestCount() const
    {
        std::size_t n = 0;
        while (std::filesystem::exists(requestPath(n + 1)))
            ++n;
        return n;
    }
    // The text of its `n`-th request, empty when there is none.
    std::string requestXml(std::size_t n) const { return slurpFile(requestPath(n)); }
    // Its `n`-th request as a message (empty when there is none).
    NXInstallManager::ClientSetup request(std::size_t n) const
    {
        NXInstallManager::ClientSetup message;
        const std::string text = requestXml(n);
        if (!text.empty())
            message.unserialize(text);
        return message;
    }
    // The name its `n`-th request for a file asked for.
    std::string fileRequest(std::size_t n) const
    {
        return slurpFile(m_dir + "/file-request-" + std::to_string(n) + ".txt");
    }

    // Stops it (SIGTERM, then SIGKILL when it does not end in time); its exit
    // code (-1 for an end by a signal), nothing when it was not running.
    std::optional<int> stop()
    {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
        if (m_pid <= 0 || m_exitCode)
            return m_exitCode;
        ::kill(m_pid, SIGTERM);
        m_exitCode = nxWaitForExit(m_pid, std::chrono::seconds(30));
        if (!m_exitCode) {
            ::kill(m_pid, SIGKILL);
            nxWaitForExit(m_pid, std::chrono::seconds(30));
            m_exitCode = -1;
        }
        return m_exitCode;
    }

private:
    std::string requestPath(std::size_t n) const { return m_dir + "/request-" + std::to_string(n) + ".xml"; }

    // Reads the line "port P" that it writes once it listens.
    void readPort(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        std::string out;
        for (;;) {
            const std::size_t end = out.find('\n');
            if (end != std::string::npos) {
                if (out.rfind("port ", 0) == 0)
                    m_port = static_cast<unsigned>(std::strtoul(out.c_str() + 5, nullptr, 10));
                return;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return;
            char buffer[256];
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n <= 0)
                return;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string m_dir;
    std::string m_address;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    unsigned m_port = 0;
    std::optional<int> m_exitCode;
};

// A peer at `address` that serves TLS as a client of the domain whose
// database is at `database` does: its certificate names that address and is
// signed by the domain's certificate authority, as the Hubnode's requests to
// clients require. The certificate and its private key (stored under the
// domain key at `domainKeyFile`, which the test process has loaded) are
// written under `dir`, outside the service's directory.
inline NxTestPeerOptions nxDomainPeerOptions(const std::string& database, const std::string& domainKeyFile,
                                             const std::string& address, const std::string& dir)
{
    NxTestPeerOptions options;
    options.address = address;
    const tlstest::Pair made = nxDomainSignedPair(database, {address});
    if (made.certificate.empty())
        return options;
    std::filesystem::create_directories(dir);
    options.tlsCertificate = dir + "/peer-certificate.pem";
    options.tlsPrivateKey = dir + "/peer-private-key.stored";
    std::ofstream(options.tlsCertificate) << made.certificate;
    std::ofstream(options.tlsPrivateKey) << made.privateKey;
    options.domainKey = domainKeyFile;
    return options;
}
