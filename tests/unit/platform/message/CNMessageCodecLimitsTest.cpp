// The reader's limits against a hostile peer: time linear in the text, the
// attributes of an element, the elements of a message and the nesting
// bounded, and the memory of a decode at most ten bytes per byte of text for
// the worst shapes (measured here with a counting allocator).
#include <gtest/gtest.h>

#include <malloc.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>

#include "tests/unit/platform/message/MessageTestSupport.h"

// ---- Counting allocator ------------------------------------------------------------
// Every operator new of this test program, and every block of the XML parser,
// is counted: the bytes held now and the most held since the last reset.

namespace {
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void counted(std::size_t bytes)
{
    const std::size_t now = g_held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* countedNew(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    counted(malloc_usable_size(block));
    return block;
}

void countedDelete(void* block) noexcept
{
    if (!block)
        return;
    g_held.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}
} // namespace

void* operator new(std::size_t size)
{
    return countedNew(size);
}
void* operator new[](std::size_t size)
{
    return countedNew(size);
}
void operator delete(void* block) noexcept
{
    countedDelete(block);
}
void operator delete[](void* block) noexcept
{
    countedDelete(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    countedDelete(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    countedDelete(block);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    void* block = std::malloc(size ? size : 1);
    if (block)
        counted(malloc_usable_size(block));
    return block;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    countedDelete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    countedDelete(block);
}

namespace {

using namespace NXInstallManager;

pugi::allocation_function g_pugiAllocate = nullptr;
pugi::deallocation_function g_pugiDeallocate = nullptr;

void* countingPugiAllocate(std::size_t size)
{
    void* block = g_pugiAllocate(size + 16);
    if (!block)
        return nullptr;
    *static_cast<std::size_t*>(block) = size + 16;
    counted(size + 16);
    return static_cast<char*>(block) + 16;
}

void countingPugiDeallocate(void* pointer)
{
    if (!pointer)
        return;
    void* block = static_cast<char*>(pointer) - 16;
    g_held.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    g_pugiDeallocate(block);
}

class CNMessageCodecLimitsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // The codec's own functions (which charge a decode's budget) stay
        // underneath the counting ones.
        g_pugiAllocate = pugi::get_memory_allocation_function();
        g_pugiDeallocate = pugi::get_memory_deallocation_function();
        pugi::set_memory_management_functions(countingPugiAllocate, countingPugiDeallocate);
    }
    void TearDown() override { pugi::set_memory_management_functions(g_pugiAllocate, g_pugiDeallocate); }

    // Peak bytes held while `text` is read into a fresh message (which is
    // released afterwards), and the result.
    static std::size_t peakOfDecode(const std::string& text, int& result, std::string& error,
                                    const CNDecodeOptions& options = {})
    {
        auto message = std::make_unique<ClientSetup>();
        const std::size_t before = g_held.load();
        g_peak = before;
        result = message->unserialize(text, options, &error);
        return g_peak.load() - before;
    }
};

const std::string kTop = "NXInstallManager_ClientSetup";

std::string wrapped(const std::string& inner)
{
    return "<" + kTop + ">" + inner + "</" + kTop + ">";
}

std::string repeated(const std::string& piece, std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

std::string wideElement(std::size_t attributes)
{
    std::string text = "<" + kTop + " jobId=\"1\"";
    for (std::size_t i = 0; i < attributes; ++i)
        text += " a" + std::to_string(i) + "=\"v\"";
    return text + "/>";
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time the decoding thread spent: what other processes do on a
// busy machine does not count in it, as it would in the time on the wall.
double secondsToDecode(const std::string& text, const CNDecodeOptions& options, int& result)
{
    ClientSetup request;
    const double start = threadSeconds();
    result = request.unserialize(text, options);
    return threadSeconds() - start;
}

TEST_F(CNMessageCodecLimitsTest, AWideElementDecodesInLinearTime)
{
    // With the attribute limit lifted, 80,000 unknown attributes (about
    // 0.9 MB) read well under a second, and four times as many take about
    // four times as long, not sixteen.
    CNDecodeOptions lifted;
    lifted.maxAttributes = 1000000;
    lifted.minMemory = 256u << 20;
    int result = -1;
    const std::string small = wideElement(20000);
    const std::string large = wideElement(80000);
    // The best of three runs each, so that what is left of a busy machine's
    // disturbance (caches) counts less.
    auto best = [&](const std::string& text) {
        double seconds = 1e9;
        for (int run = 0; run < 3; ++run) {
            seconds = std::min(seconds, secondsToDecode(text, lifted, result));
            EXPECT_EQ(result, CN_CODEC_OK);
        }
        return seconds;
    };
    const double tSmall = best(small);
    const double tLarge = best(large);
#if !defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds run several times slower; there only the growth counts.
    EXPECT_LT(tLarge, 1.0) << large.size() << " bytes";
#endif
    EXPECT_LT(tLarge, 8 * std::max(tSmall, 0.002)) << tSmall << " s for a quarter";
    std::printf("[ figures  ] %zu attributes (%zu bytes): %.3f s; %zu attributes: %.3f s\n", std::size_t{80000},
                large.size(), tLarge, std::size_t{20000}, tSmall);

    // A duplicate far into a wide element is still found.
    std::string twice = large;
    twice.insert(twice.size() - 2, " a5=\"w\"");
    ClientSetup request;
    std::string error;
    EXPECT_EQ(request.unserialize(twice, lifted, &error), CN_CODEC_BAD_CONTENT);
    EXPECT_NE(error.find("attribute a5 given twice"), std::string::npos) << error;

    // Under the default limit the same element is refused at once (the
    // thread's processor time: not a wall-clock bound).
    EXPECT_LT(secondsToDecode(large, {}, result), 1.0);
    EXPECT_EQ(result, CN_CODEC_TOO_COMPLEX);
}

TEST_F(CNMessageCodecLimitsTest, EachLimitIsASettingAndIsRefusedWithAClearError)
{
    const std::string items = wrapped(repeated("<clients/>", 10 * 50)); // 50 list items
    const std::string unknowns = wrapped(repeated("<x/>", 4 * 50));
    const struct {
        const char* name;
        std::string text;
        CNDecodeOptions refusing;
        CNDecodeOptions accepting;
        int expected;
        const char* errorPart;
    } cases[] = {
        {"attributes of the top element",
         wideElement(20),
         {.maxAttributes = 20},
         {.maxAttributes = 21},
         CN_CODEC_TOO_COMPLEX,
         "more than 20 attributes in <NXInstallManager_ClientSetup>"},
        {"attributes of an unknown element",
         wrapped("<x a=\"1\" b=\"2\" c=\"3\"/>"),
         {.maxAttributes = 2},
         {.maxAttributes = 3},
         CN_CODEC_TOO_COMPLEX,
         "more than 2 attributes in <x>"},
        {"list items", items, {.maxElements = 50}, {.maxElements = 51}, CN_CODEC_TOO_COMPLEX, "more than 50 elements"},
        {"unknown elements",
         unknowns,
         {.maxElements = 50},
         {.maxElements = 51},
         CN_CODEC_TOO_COMPLEX,
         "more than 50 elements"},
        {"nesting",
         wrapped("<a><b><c/></b></a>"),
         {.maxDepth = 3},
         {.maxDepth = 4},
         CN_CODEC_TOO_DEEP,
         "deeper than 3 levels"},
        {"memory",
         items,
         {.maxMemoryPerByte = 10, .minMemory = 4096},
         {.maxMemoryPerByte = 10},
         CN_CODEC_TOO_COMPLEX,
         "more memory to read than 10 bytes per byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSetup request;
        std::string error;
        EXPECT_EQ(request.unserialize(c.text, c.refusing, &error), c.expected);
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_EQ(request.unserialize(c.text, c.accepting, &error), CN_CODEC_OK) << error;
    }
}

TEST_F(CNMessageCodecLimitsTest, PeakDecodeMemoryStaysWithinTenTimesTheText)
{
    // The worst shapes: long runs of empty list items and of empty unknown
    // elements, wide elements, deep nesting, many text items; each about
    // 8 MB (so that ten times the text is above the least memory any decode
    // may take), read with the default settings and with the element and
    // attribute limits lifted (memory is then the only bound).
    constexpr std::size_t kBytes = 8u << 20;
    ASSERT_GT(10 * kBytes, CNDecodeOptions{}.minMemory);
    std::string wide = "<" + kTop;
    for (std::size_t i = 0; wide.size() < kBytes; ++i)
        wide += " a" + std::to_string(i) + "=\"\"";
    wide += "/>";
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"empty unknown elements", wrapped(repeated("<a/>", kBytes))},
        {"empty unknown elements in a list item", wrapped("<clients>" + repeated("<a/>", kBytes) + "</clients>")},
        {"wide element", wide},
        {"text items", wrapped("<clients><clientInfo><client>" + repeated("<ipAddresses/>", kBytes) +
                               "</client></clientInfo></clients>")},
    };
    CNDecodeOptions lifted;
    lifted.maxAttributes = 1u << 30;
    lifted.maxElements = 1u << 30;
    for (const auto& shape : shapes) {
        for (const CNDecodeOptions& options : {CNDecodeOptions{}, lifted}) {
            SCOPED_TRACE(std::string(shape.name) + (options.maxElements == lifted.maxElements ? " (lifted)" : ""));
            int result = -1;
            std::string error;
            const std::size_t peak = peakOfDecode(shape.text, result, error, options);
            EXPECT_TRUE(result == CN_CODEC_OK || result == CN_CODEC_TOO_COMPLEX) << result << " " << error;
            EXPECT_LE(peak, 10 * shape.text.size()) << error;
            std::printf("[ figures  ] %-40s %s %8zu bytes of text, peak %10zu bytes (%.2fx), result %d\n", shape.name,
                        options.maxElements == lifted.maxElements ? "lifted " : "default", shape.text.size(), peak,
                        static_cast<double>(peak) / static_cast<double>(shape.text.size()), result);
        }
    }
}

TEST_F(CNMessageCodecLimitsTest, ARealisticLargeRequestStillReads)
{
    // A bulk request of 5,000 named clients, each in its own entry, reads
    // within the least memory every decode is allowed.
    std::string entries;
    for (int i = 0; i < 5000; ++i)
        entries += "<clients clientOperationType=\"0\"><clientInfo><client><clientEntity clientName=\"web" +
                   std::to_string(i) + "\" hostName=\"web" + std::to_string(i) +
                   ".example.com\"/></client></clientInfo></clients>";
    int result = -1;
    std::string error;
    const std::string text = wrapped(entries);
    const std::size_t peak = peakOfDecode(text, result, error);
    EXPECT_EQ(result, CN_CODEC_OK) << error;
    std::printf("[ figures  ] 5,000 client entries: %zu bytes of text, peak %zu bytes\n", text.size(), peak);
}

TEST_F(CNMessageCodecLimitsTest, TheServicesOwnTextReadsUnderLimitsSizedFromItsLength)
{
    // What the service wrote itself is read under CNOwnTextDecodeOptions:
    // a client list of 12,000 clients with their packages (over the element
    // limit and the memory per byte that peers get), and runs of small
    // elements of about 8 MB (so that the least memory of a decode does not
    // cover them), read whole; the limits on what peers send still refuse
    // them.
    constexpr std::size_t kBytes = 8u << 20;
    std::string list;
    for (int i = 0; i < 12000; ++i) {
        const std::string n = std::to_string(i);
        list += "<clients><clientInfo><client><clientEntity clientId=\"" + n + "\" clientName=\"gen" + n +
                "\" hostName=\"gen" + n +
                ".example\"/><versionInfo><release releaseId=\"16\" releaseString=\"11.0\"/>"
                "</versionInfo><osInfo osId=\"1\" osType=\"Windows\"/></client></clientInfo><components>"
                "<packages packageId=\"1\"/><packages packageId=\"702\"/><packages packageId=\"51\"/></components>"
                "</clients>";
    }
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"a list of 12,000 clients", wrapped(list)},
        {"empty unknown elements", wrapped(repeated("<a/>", kBytes))},
        {"text items", wrapped("<clients><clientInfo><client>" + repeated("<ipAddresses/>", kBytes) +
                               "</client></clientInfo></clients>")},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        int result = -1;
        std::string error;
        peakOfDecode(t.text, result, error, CNDecodeOptions{});
        EXPECT_EQ(result, CN_CODEC_TOO_COMPLEX) << error;
        const CNDecodeOptions own = CNOwnTextDecodeOptions(t.text.size());
        const std::size_t peak = peakOfDecode(t.text, result, error, own);
        EXPECT_EQ(result, CN_CODEC_OK) << error;
        EXPECT_LE(peak, std::size_t{own.maxMemoryPerByte} * t.text.size());
        std::printf("[ figures  ] own text: %-28s %8zu bytes, peak %10zu bytes (%.2fx)\n", t.name, t.text.size(), peak,
                    static_cast<double>(peak) / static_cast<double>(t.text.size()));
    }
    // A text larger than the size limit of peers' messages is read too.
    const std::string large = wrapped(repeated(list, 17u << 20));
    ClientSetup request;
    std::string error;
    EXPECT_EQ(request.unserialize(large, CNDecodeOptions{}, &error), CN_CODEC_TOO_LARGE);
    EXPECT_EQ(request.unserialize(large, CNOwnTextDecodeOptions(large.size()), &error), CN_CODEC_OK) << error;
}

} // namespace
