#pragma once
// The plain records the media-management interface exchanges. Their layout
// is that interface's: widths, offsets and padding are fixed (checked below
// at compile time). Callers zero a record before they set the fields they
// use; the fields named reservedN (N its offset) carry nothing here.
#include <cstddef>
#include <cstdint>

struct MMSRequestHdr {
    std::int32_t reserved0;
    unsigned char reserved4[4];
    std::uint64_t reserved8;
    std::int32_t reserved16;
    std::int32_t reserved20;
    std::int32_t reserved24;
    std::int32_t reserved28;
};

struct MMSResponseHdr {
    std::int32_t reserved0;
    unsigned char reserved4[4];
    std::int32_t reserved8;
    // 4 bytes of padding at 12
    std::uint64_t reserved16;
    std::int32_t reserved24;
    std::int32_t reserved28;
};

// Asks for the media agent named by mediaAgentName (a zero-terminated client
// name that the caller owns).
struct MMGetMedAgentInfoReq {
    MMSRequestHdr hdr;
    std::int32_t reserved32;
    // 4 bytes of padding at 36
    char* mediaAgentName;
};

struct IndexCacheInfo {
    std::int32_t reserved0;
    char reserved4[1024];
    char reserved1028[2048];
    char reserved3076[256];
};

struct MMGetMedAgentInfoResp {
    MMSResponseHdr hdr;
    // The number of libraries configured for the media agent.
    std::int32_t libraryCount;
    std::int32_t reserved36;
    std::int32_t reserved40;
    std::int32_t reserved44;
    std::int32_t reserved48;
    std::int32_t reserved52;
    IndexCacheInfo indexCache;
    // 4 bytes of padding at 3388
};

static_assert(sizeof(MMSRequestHdr) == 32 && offsetof(MMSRequestHdr, reserved4) == 4 &&
              offsetof(MMSRequestHdr, reserved8) == 8 && offsetof(MMSRequestHdr, reserved16) == 16 &&
              offsetof(MMSRequestHdr, reserved20) == 20 && offsetof(MMSRequestHdr, reserved24) == 24 &&
              offsetof(MMSRequestHdr, reserved28) == 28);
static_assert(sizeof(MMSResponseHdr) == 32 && offsetof(MMSResponseHdr, reserved4) == 4 &&
              offsetof(MMSResponseHdr, reserved8) == 8 && offsetof(MMSResponseHdr, reserved16) == 16 &&
              offsetof(MMSResponseHdr, reserved24) == 24 && offsetof(MMSResponseHdr, reserved28) == 28);
static_assert(sizeof(MMGetMedAgentInfoReq) == 48 && offsetof(MMGetMedAgentInfoReq, reserved32) == 32 &&
              offsetof(MMGetMedAgentInfoReq, mediaAgentName) == 40);
static_assert(sizeof(IndexCacheInfo) == 3332 && offsetof(IndexCacheInfo, reserved4) == 4 &&
              offsetof(IndexCacheInfo, reserved1028) == 1028 && offsetof(IndexCacheInfo, reserved3076) == 3076);
static_assert(sizeof(MMGetMedAgentInfoResp) == 3392 && offsetof(MMGetMedAgentInfoResp, libraryCount) == 32 &&
              offsetof(MMGetMedAgentInfoResp, reserved36) == 36 && offsetof(MMGetMedAgentInfoResp, reserved52) == 52 &&
              offsetof(MMGetMedAgentInfoResp, indexCache) == 56);
