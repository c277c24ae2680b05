// nx_test_peer: one client of a domain, played by a process of its own on
// loopback, for the end-to-end tests of requests that the Hubnode sends to
// its clients. It listens as a client's communications service does
// (NXTestClientPeer.h: the session layer, the protocol's frames; TLS with
// the certificate given, else plain TCP) and answers each client-setup
// request with the next reply of its script.
//
//   nx_test_peer --dir DIR [--address 127.0.0.N] [--port P]
//                [--tls-certificate PEM --tls-private-key FILE --domain-key FILE]
//                [--serve-file PATH [--serve-name NAME]] REPLY...
//
// Replies, one argument each, used in order (once used up, every further
// request ends its session):
//   echo        the request's own entries back, error code 0
//   code=N      the request's entries back, the request and each entry in
//               error N
//   xml=FILE    the message of FILE, read when the request comes, with every
//               @@PORT@@ replaced by the port the peer listens on
//   silence     nothing goes back; the session stays until the sender ends it
//   broken      a frame whose payload is no message
//   close       the session ends
// With --serve-file, a request for a file is answered by uploading that file
// (announced as NAME, default its base name); without it such a request ends
// the session.
//
// In DIR it writes each request it receives as request-N.xml (N from 1, in
// the order they came), each request for a file as file-request-N.txt (the
// name asked for), each written whole before the request is answered; and,
// once it listens, "port P" on stdout and the file "ready" holding P.
//
// It stops on SIGTERM or SIGINT, when the process that started it ends, and,
// when its standard input is a pipe, when that pipe is closed: a test that
// fails leaves no peer behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/message/CNMessageBase.h"
#include "platform/net/NXNetTls.h"
#include "platform/security/NXPassword.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using peertest::Reply;

constexpr int kExitUsage = 2;
constexpr int kExitCannotStart = 1;

std::string readFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `text` to `path` whole: beside it first, then renamed into place, so
// that a reader polling for the file never sees a part of it.
bool writeWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The request's entries back, the request (and, when `code` is not 0, each
// entry) in error `code`.
Reply answerWithCode(long long code)
{
    return Reply::answer([code](const ClientSetup& request) {
        auto answer = std::make_unique<ClientSetup>();
        answer->setXmlWriteFlag(true);
        if (const CNMessageList* clients = request.getlistobject(ClientSetup::clients)) {
            CNMessageList* copied = answer->getlistobject(ClientSetup::clients, true);
            *copied = *clients;
            if (code != 0)
                for (CNMessageBase& entry : *copied)
                    entry.getObjectAccessor<KELError>(NXInstallManager::ClientsComposition::error, true)
                        ->setint64(KELError::errorCode, code);
        }
        answer->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, code);
        return answer;
    });
}

// The message of the file at `path`, read when the request comes, with the
// peer's port for @@PORT@@; nothing goes back when it cannot be read.
Reply answerWithFile(const std::string& path, const unsigned* port)
{
    return Reply::answer([path, port](const ClientSetup&) -> std::unique_ptr<CNMessageBase> {
        bool ok = false;
        std::string text = readFile(path, ok);
        if (!ok) {
            std::fprintf(stderr, "nx_test_peer: cannot read %s\n", path.c_str());
            return nullptr;
        }
        const std::string placeholder = "@@PORT@@";
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), std::to_string(*port));
        auto answer = std::make_unique<ClientSetup>();
        std::string error;
        if (answer->unserialize(text, {}, &error) != CN_CODEC_OK) {
            std::fprintf(stderr, "nx_test_peer: %s holds no client-setup message: %s\n", path.c_str(), error.c_str());
            return nullptr;
        }
        return answer;
    });
}

std::optional<Reply> parseReply(const std::string& word, const unsigned* port)
{
    if (word == "echo")
        return peertest::echoEntry();
    if (word == "silence")
        return Reply::silence();
    if (word == "broken")
        return Reply::brokenFrame();
    if (word == "close")
        return Reply::close();
    if (word.rfind("code=", 0) == 0) {
        char* end = nullptr;
        const long long code = std::strtoll(word.c_str() + 5, &end, 0);
        if (end == word.c_str() + 5 || *end != '\0')
            return std::nullopt;
        return answerWithCode(code);
    }
    if (word.rfind("xml=", 0) == 0 && word.size() > 4)
        return answerWithFile(word.substr(4), port);
    return std::nullopt;
}

int usage(const std::string& complaint)
{
    std::fprintf(stderr,
                 "nx_test_peer: %s\n"
                 "usage: nx_test_peer --dir DIR [--address A] [--port P] [--tls-certificate PEM --tls-private-key "
                 "FILE --domain-key FILE] [--serve-file PATH [--serve-name NAME]] REPLY...\n"
                 "replies: echo, code=N, xml=FILE, silence, broken, close\n",
                 complaint.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Ends with the process that started it; when that one is gone already,
    // there is no one to serve.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return kExitCannotStart;

    std::string dir, address = "127.0.0.1", certificateFile, privateKeyFile, domainKeyFile, serveFile, serveName;
    unsigned long port = 0;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--dir") {
            if (!value(dir))
                return usage("--dir needs a directory");
        } else if (arg == "--address") {
            if (!value(address))
                return usage("--address needs an address");
        } else if (arg == "--port") {
            char* end = nullptr;
            if (!value(number) || (port = std::strtoul(number.c_str(), &end, 10), *end != '\0') || port > 65535)
                return usage("--port needs a port number");
        } else if (arg == "--tls-certificate") {
            if (!value(certificateFile))
                return usage("--tls-certificate needs a file");
        } else if (arg == "--tls-private-key") {
            if (!value(privateKeyFile))
                return usage("--tls-private-key needs a file");
        } else if (arg == "--domain-key") {
            if (!value(domainKeyFile))
                return usage("--domain-key needs a file");
        } else if (arg == "--serve-file") {
            if (!value(serveFile))
                return usage("--serve-file needs a file");
        } else if (arg == "--serve-name") {
            if (!value(serveName))
                return usage("--serve-name needs a name");
        } else if (arg.rfind("--", 0) == 0) {
            return usage("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    if (dir.empty())
        return usage("--dir is needed");
    if (CNMessageBase::Initialize() != 0) {
        std::fprintf(stderr, "nx_test_peer: the message schema cannot be registered\n");
        return kExitCannotStart;
    }

    // The script; the port a reply may name is known once the peer listens.
    unsigned listening = 0;
    std::vector<Reply> script;
    for (const std::string& word : words) {
        std::optional<Reply> reply = parseReply(word, &listening);
        if (!reply)
            return usage("unknown reply " + word);
        script.push_back(std::move(*reply));
    }

    std::shared_ptr<const NXNetTlsContext> tls;
    if (!certificateFile.empty() || !privateKeyFile.empty()) {
        bool certificateRead = false, keyRead = false;
        const std::string certificate = readFile(certificateFile, certificateRead);
        std::string privateKey = readFile(privateKeyFile, keyRead);
        while (!privateKey.empty() && std::isspace(static_cast<unsigned char>(privateKey.back())))
            privateKey.pop_back();
        std::string error;
        if (!certificateRead || !keyRead || domainKeyFile.empty())
            return usage("TLS needs --tls-certificate, --tls-private-key and --domain-key, each a readable file");
        if (NXPassword::LoadKeyFile(domainKeyFile, error) != NXPW_E_NONE ||
            !(tls = NXNetTlsContext::ForServer(certificate, privateKey, error))) {
            std::fprintf(stderr, "nx_test_peer: cannot serve TLS: %s\n", error.c_str());
            return kExitCannotStart;
        }
    }

    // The stop signals are taken by sigwait below; the sessions' threads
    // inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::filesystem::create_directories(dir);
    peertest::NXTestClientPeer peer(std::move(script), tls, address, static_cast<unsigned>(port));
    listening = peer.port();
    if (listening == 0) {
        std::fprintf(stderr, "nx_test_peer: cannot listen on %s:%lu\n", address.c_str(), port);
        return kExitCannotStart;
    }
    if (!serveFile.empty())
        peer.serveFile(serveFile, serveName.empty() ? std::filesystem::path(serveFile).filename().string() : serveName);
    peer.watchRequests(
        [&dir](std::size_t number, const ClientSetup& request) {
            std::string text;
            request.serialize(text);
            if (!writeWhole(dir + "/request-" + std::to_string(number) + ".xml", text))
                std::fprintf(stderr, "nx_test_peer: cannot write request %zu\n", number);
        },
        [&dir](std::size_t number, const std::string& asked) {
            if (!writeWhole(dir + "/file-request-" + std::to_string(number) + ".txt", asked))
                std::fprintf(stderr, "nx_test_peer: cannot write file request %zu\n", number);
        });

    // A closed pipe on standard input ends the peer as a signal does.
    struct stat input {};
    if (::fstat(0, &input) == 0 && S_ISFIFO(input.st_mode)) {
        std::thread([] {
            char byte;
            while (::read(0, &byte, 1) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        }).detach();
    }

    if (!writeWhole(dir + "/ready", std::to_string(listening) + "\n")) {
        std::fprintf(stderr, "nx_test_peer: cannot write %s/ready\n", dir.c_str());
        return kExitCannotStart;
    }
    std::printf("port %u\n", listening);
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    peer.stop();
    return 0;
}
