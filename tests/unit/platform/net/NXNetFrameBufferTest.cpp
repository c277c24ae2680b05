// The buffer of a frame being read: it grows geometrically on the heap and
// by pages once mapped on its own, keeps its bytes as it grows from the heap
// into a mapping, hands them over whole, and gives its memory back when the
// frame ends.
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
// bytes first grows it by that read, then lands in it. On the heap it grows
// by half again at a time, within the frame and below the threshold, so that
// the bytes it copies while it grows are a few times the frame however small
// the reads (a read of one byte at a time included); once mapped, it holds
// what arrived and the read within a page.
TEST(NXNetFrameBufferTest, AFrameInProgressGrowsGeometricallyOnTheHeapAndByPagesOnceMapped)
{
    constexpr std::size_t kRead = 64u << 10;
    const struct {
        const char* what;
        std::size_t frame;
        std::size_t read;
    } cases[] = {
        {"a small frame in one read", 1000, kRead},
        {"a frame on the heap in reads of 10 KiB", 100u << 10, 10u << 10},
        {"a frame on the heap read a byte at a time", 100u << 10, 1},
        {"a frame of 128 KiB and a byte, read a byte at a time", NXNET_OWN_MAPPING_SIZE + 1, 1},
        {"a frame that grows from the heap into a mapping", 300u << 10, kRead},
        {"a large frame in full reads", 8u << 20, kRead},
        {"a large frame in reads of odd sizes", (3u << 20) + 7, 4099},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NXNetFrameBuffer buffer;
        std::size_t held = 0;
        std::size_t beyond = 0; // most held beyond what arrived and the read, once mapped
        for (std::size_t have = 0; have < c.frame;) {
            const std::size_t taken = std::min(c.read, c.frame - have);
            const std::size_t needed = have + taken;
            buffer.grow(needed, c.frame);
            ASSERT_EQ(buffer.size(), needed);
            if (buffer.mapped()) {
                beyond = std::max(beyond, buffer.capacity() - needed);
            } else if (buffer.capacity() != held) {
                // Grown on the heap: half again at most (or what is needed),
                // within the frame and below the threshold.
                ASSERT_LE(buffer.capacity(), std::max<std::size_t>({needed, held + held / 2, 15})) << needed;
                ASSERT_LE(buffer.capacity(), std::max<std::size_t>(c.frame, 15));
                ASSERT_LT(buffer.capacity(), NXNET_OWN_MAPPING_SIZE);
                held = buffer.capacity();
            }
            for (std::size_t i = have; i < needed; ++i)
                buffer.data()[i] = byteAt(i);
            have = needed;
        }
        EXPECT_LT(beyond, std::max<std::size_t>(kPage, 16));
        EXPECT_EQ(buffer.mapped(), c.frame >= NXNET_OWN_MAPPING_SIZE);
        EXPECT_LE(buffer.copied(), 4 * std::min(c.frame, NXNET_OWN_MAPPING_SIZE))
            << "bytes copied while the frame grew: a few times the frame (once mapped, no copy)";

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
