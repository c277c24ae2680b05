// The buffer of a frame being read: it holds what has arrived and the read
// in progress, no more, keeps its bytes as it grows from the heap into a
// mapping of its own, hands them over whole, and gives its memory back when
// the frame ends.
#include "platform/net/NXNetFrameBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

char byteAt(std::size_t offset)
{
    return static_cast<char>('a' + offset % 23);
}

// The buffer filled as a session fills it: each read of at most `read`
// bytes first grows it by that read, then lands in it.
TEST(NXNetFrameBufferTest, AFrameInProgressHoldsWhatArrivedAndOneReadAndNoMore)
{
    constexpr std::size_t kRead = 64u << 10;
    const struct {
        const char* what;
        std::size_t frame;
        std::size_t read;
    } cases[] = {
        {"a small frame in one read", 1000, kRead},
        {"a frame on the heap in reads of 10 KiB", 100u << 10, 10u << 10},
        {"a frame that grows from the heap into a mapping", 300u << 10, kRead},
        {"a large frame in full reads", 8u << 20, kRead},
        {"a large frame in reads of odd sizes", (3u << 20) + 7, 4099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NXNetFrameBuffer buffer;
        std::size_t most = 0;
        for (std::size_t have = 0; have < c.frame;) {
            const std::size_t taken = std::min(c.read, c.frame - have);
            buffer.grow(have + taken);
            ASSERT_EQ(buffer.size(), have + taken);
            most = std::max(most, buffer.capacity() - (have + taken));
            for (std::size_t i = have; i < have + taken; ++i)
                buffer.data()[i] = byteAt(i);
            have += taken;
        }
        // Within a page of what arrived and the last read.
        EXPECT_LT(most, std::max<std::size_t>(kPage, 16));
        EXPECT_EQ(buffer.mapped(), c.frame >= NXNET_OWN_MAPPING_SIZE);

        std::string payload = "what the payload held before";
        buffer.handTo(payload);
        ASSERT_EQ(payload.size(), c.frame);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.frame; ++i)
            wrong += payload[i] != byteAt(i);
        EXPECT_EQ(wrong, 0u) << "the bytes are kept as the buffer grows";
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.capacity(), 0u);
        EXPECT_FALSE(buffer.mapped());
    }
}

// A frame that ends (cut, or refused, or read) gives its mapping back to the
// system, whether it is released or goes with the reading function.
TEST(NXNetFrameBufferTest, AFrameThatEndsGivesItsMemoryBack)
{
    const auto mappedAt = [](char* at) {
        unsigned char resident = 0;
        return ::mincore(at, kPage, &resident) == 0;
    };
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "destroyed");
        char* at = nullptr;
        {
            NXNetFrameBuffer buffer;
            buffer.grow(1u << 20);
            buffer.grow(3u << 20);
            std::memset(buffer.data(), 'x', buffer.size());
            at = buffer.data();
            ASSERT_TRUE(mappedAt(at));
            if (released) {
                buffer.release();
                EXPECT_EQ(buffer.capacity(), 0u);
                EXPECT_TRUE(buffer.empty());
            }
        }
        EXPECT_FALSE(mappedAt(at));
        EXPECT_EQ(errno, ENOMEM);
    }
    // On the heap: nothing is held once released.
    NXNetFrameBuffer small;
    small.grow(4000);
    EXPECT_GE(small.capacity(), 4000u);
    small.release();
    EXPECT_EQ(small.capacity(), 0u);
}

} // namespace
