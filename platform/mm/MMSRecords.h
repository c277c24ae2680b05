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

// An NDMP host of the media-management database: the host, the account
// that reaches it (the password in the stored form the request carried), the
// port, the version text, the host's operating-system type and its client.
// Texts are zero-terminated inside their arrays.
struct MMNDMPHostInfoMsg {
    char hostName[1024];
    char userName[1024];
    char password[2048];
    std::int32_t port;
    char version[32];
    std::int32_t osType;
    std::int32_t clientId;
    std::int32_t hostFlags;
    char hostLabel[32];
    std::int32_t hostExtra;
};

struct MMAddNdmpHostReq {
    MMSRequestHdr hdr;
    MMNDMPHostInfoMsg hostInfo;
};

struct MMGetNDMPHostResp {
    MMSResponseHdr hdr;
    MMNDMPHostInfoMsg hostInfo;
};

struct MMDeleteNdmpHostReq {
    MMSRequestHdr hdr;
    std::int32_t clientId;
    char hostName[1024];
    std::int32_t osType;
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
static_assert(sizeof(MMNDMPHostInfoMsg) == 4180 && offsetof(MMNDMPHostInfoMsg, userName) == 1024 &&
              offsetof(MMNDMPHostInfoMsg, password) == 2048 && offsetof(MMNDMPHostInfoMsg, port) == 4096 &&
              offsetof(MMNDMPHostInfoMsg, version) == 4100 && offsetof(MMNDMPHostInfoMsg, osType) == 4132 &&
              offsetof(MMNDMPHostInfoMsg, clientId) == 4136 && offsetof(MMNDMPHostInfoMsg, hostFlags) == 4140 &&
              offsetof(MMNDMPHostInfoMsg, hostLabel) == 4144 && offsetof(MMNDMPHostInfoMsg, hostExtra) == 4176);
static_assert(offsetof(MMAddNdmpHostReq, hostInfo) == 32 && offsetof(MMGetNDMPHostResp, hostInfo) == 32);
static_assert(sizeof(MMDeleteNdmpHostReq) == 1064 && offsetof(MMDeleteNdmpHostReq, clientId) == 32 &&
              offsetof(MMDeleteNdmpHostReq, hostName) == 36 && offsetof(MMDeleteNdmpHostReq, osType) == 1060);
