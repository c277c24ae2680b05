// Memory that floods of large frames leave behind: frames of 16 MiB less 16
// bytes, each sent but for its last byte, four from one address and then
// four from each of eight addresses, against a listener with the service's
// frame budget, whose sessions read them on threads of their own as the
// service's do, with the allocator set as the service sets it. Each frame is
// cut at its deadline. Prints the process's resident memory before the first
// flood and after each of five (once all their sessions have ended), with
// what the allocator keeps of its heap and of its own mappings meanwhile.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetFrame.h"
#include "platform/net/NXNetFrameBuffer.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFloods = 5;

// Resident bytes of this process.
std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Opens a connection from `source` to the listener and sends a frame of
// `frameSize` bytes but for its last byte, then waits for the listener to
// end the session.
void sendAllButLastByte(const char* source, unsigned port, std::size_t frameSize)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    NXNetFrameHeader header;
    header.type = NXNET_MSG_TYPE_CLIENT_SETUP;
    header.length = static_cast<std::uint32_t>(frameSize - NXNET_FRAME_HEADER_SIZE);
    unsigned char headerBytes[NXNET_FRAME_HEADER_SIZE];
    header.encode(headerBytes);
    std::vector<char> chunk(64 << 10, 'x');
    std::copy(std::begin(headerBytes), std::end(headerBytes), chunk.begin());
    std::size_t left = frameSize - 1;
    for (bool first = true; left > 0; first = false) {
        const ssize_t sent = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        left -= static_cast<std::size_t>(sent);
        if (first)
            std::fill(chunk.begin(), chunk.begin() + NXNET_FRAME_HEADER_SIZE, 'x');
    }
    char byte = 0;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
    ::close(fd);
}

// One flood: `perAddress` frames from each of `addresses` addresses at once.
void flood(unsigned port, int addresses, int perAddress, std::size_t frameSize)
{
    std::vector<std::string> sources;
    for (int a = 0; a < addresses; ++a)
        sources.push_back("127.0.0." + std::to_string(2 + a));
    std::vector<std::thread> peers;
    for (const std::string& source : sources)
        for (int f = 0; f < perAddress; ++f)
            peers.emplace_back(sendAllButLastByte, source.c_str(), port, frameSize);
    for (std::thread& peer : peers)
        peer.join();
}

void BM_FrameBudgetFloods(benchmark::State& state)
{
    // The allocator as the service sets it.
    NxNetMapLargeBuffersOnTheirOwn();
    NXNetSettings settings;
    settings.tcpAddress = "127.0.0.1";
    settings.tcpPort = 0;
    settings.plainTcp = true;
    // A frame that stops before its end is cut soon.
    settings.limits.timeout = 2s;
    CNxNetworkListener listener(settings, [](CNxNetwork* session) {
        std::uint32_t type = 0;
        std::string payload;
        while (session->ReceiveFrame(type, payload) == NXNET_OK)
            session->EndFrame();
    });
    std::string error;
    if (!listener.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::size_t frameSize = settings.limits.maxFrameSize - NXNET_FRAME_HEADER_SIZE;
    const auto report = [](const char* when) {
        const struct mallinfo2 info = ::mallinfo2();
        std::printf("%-16s resident %6.1f MB; allocator: heap %6.1f MB of which free %6.1f MB, mapped %6.1f MB\n", when,
                    residentBytes() / 1e6, info.arena / 1e6, info.fordblks / 1e6, info.hblkhd / 1e6);
        std::fflush(stdout);
    };
    for (auto _ : state) {
        report("before");
        for (int run = 1; run <= kFloods; ++run) {
            flood(listener.GetTcpPort(), 1, 4, frameSize);
            flood(listener.GetTcpPort(), 8, 4, frameSize);
            for (int looks = 0; listener.GetSessionCount() > 0 && looks < 6000; ++looks)
                std::this_thread::sleep_for(10ms);
            const std::string when = "after flood " + std::to_string(run);
            report(when.c_str());
            state.counters["rss_after_" + std::to_string(run) + "_MB"] = residentBytes() / 1e6;
        }
    }
    listener.Stop();
}

BENCHMARK(BM_FrameBudgetFloods)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
