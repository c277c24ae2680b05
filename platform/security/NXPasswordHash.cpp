// Users' login passwords kept as a salted slow hash (PBKDF2-HMAC-SHA256), made
// and verified.
#include "platform/security/NXPasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/config/NXPlatformInfo.h"

namespace {

// Makes and checks salted PBKDF2 hashes of login passwords, and supplies random bytes, random hex
// and SHA-256 digests. NXHashPassword draws a salt, runs derive and writes method, count, salt and
// hash into one text; NXVerifyPasswordHash splits that text and runs derive again with the values
// found in it. The two must agree on the layout and the hex form. The one setting shared by
// callers is g_iterations, which affects new hashes and not the checking of old ones.
constexpr const char* kMethod = "pbkdf2-sha256";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
// Counts beyond this are refused when verifying, so that a stored text
// cannot make a login spin for hours.
constexpr unsigned long kMaxIterations = 100000000;

// Zero means not set. Relaxed order is enough, as no other data depends on this number.
std::atomic<unsigned> g_iterations{0};

// SHA-256 for tokens, looked up in the library's providers once for the
// process (by EVP_sha256() every call looks it up again). Null when the
// library has none.
const EVP_MD* sha256()
{
    static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

std::string toHex(const unsigned char* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// Accepts lower-case digits alone, which is what toHex writes; empty or odd-length text fails. On
// failure `out` may be partly filled.
bool fromHex(const std::string& text, std::vector<unsigned char>& out)
{
    if (text.empty() || text.size() % 2)
        return false;
    out.assign(text.size() / 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            return false;
        // Each byte is built from two digits, high half first: "a7" gives 10, then 10 << 4 | 7 =
        // 167.
        out[i / 2] = static_cast<unsigned char>(out[i / 2] << 4 | v);
    }
    return true;
}

// Writes kHashSize bytes, so `out` must have room for 32. Hashing and verifying share it, which
// keeps their parameters the same.
bool derive(const char* password, std::size_t length, const unsigned char* salt, std::size_t saltSize,
            unsigned iterations, unsigned char* out)
{
    return PKCS5_PBKDF2_HMAC(password ? password : "", static_cast<int>(length), salt, static_cast<int>(saltSize),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(kHashSize), out) == 1;
}

} // namespace

unsigned NXGetPasswordHashIterations()
{
    if (unsigned set = g_iterations.load(std::memory_order_relaxed))
        return set;
    unsigned long configured = NX_PASSWORD_HASH_DEFAULT_ITERATIONS;
    // A configured value of zero or above the limit is ignored in favour of the default, not
    // clamped.
    if (NXPlatformInfo::getNumber("Security", "nPasswordHashIterations", &configured) == 1 && configured > 0 &&
        configured <= kMaxIterations)
        return static_cast<unsigned>(configured);
    return NX_PASSWORD_HASH_DEFAULT_ITERATIONS;
}

void NXSetPasswordHashIterations(unsigned iterations)
{
    // Clamped to the limit the verifier accepts, so that a new hash can always be checked:
    // 200000000 is kept as 100000000.
    g_iterations.store(iterations > kMaxIterations ? static_cast<unsigned>(kMaxIterations) : iterations,
                       std::memory_order_relaxed);
}

std::string NXHashPassword(const char* password, std::size_t length)
{
    unsigned char salt[kSaltSize];
    unsigned char hash[kHashSize];
    // Read once, so the count written in the text is the one used even if another thread changes
    // the setting.
    const unsigned iterations = NXGetPasswordHashIterations();
    if (RAND_bytes(salt, sizeof salt) != 1 || !derive(password, length, salt, sizeof salt, iterations, hash))
        return {};
    // With 600000 iterations the text has 13 + 1 + 6 + 1 + 32 + 1 + 64 = 118 characters.
    std::string stored = std::string(kMethod) + "$" + std::to_string(iterations) + "$" + toHex(salt, sizeof salt) +
                         "$" + toHex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return stored;
}

bool NXVerifyPasswordHash(const char* password, std::size_t length, const std::string& stored)
{
    // method $ iterations $ salt $ hash
    std::size_t a = stored.find('$');
    // A missing separator carries npos on to `c`, so one test below covers all three.
    std::size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    std::size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.compare(0, a, kMethod) != 0)
        return false;
    unsigned long iterations = 0;
    const char* first = stored.data() + a + 1;
    const char* last = stored.data() + b;
    auto [at, ec] = std::from_chars(first, last, iterations);
    std::vector<unsigned char> salt, expected;
    // Requiring `at` to reach `last` refuses a count such as "600000x". The hash must be exactly
    // 32 bytes, since the comparison reads that many; the salt may have any length but zero.
    if (ec != std::errc() || at != last || iterations == 0 || iterations > kMaxIterations ||
        !fromHex(stored.substr(b + 1, c - b - 1), salt) || !fromHex(stored.substr(c + 1), expected) ||
        expected.size() != kHashSize)
        return false;
    unsigned char hash[kHashSize];
    bool ok = derive(password, length, salt.data(), salt.size(), static_cast<unsigned>(iterations), hash) &&
              CRYPTO_memcmp(hash, expected.data(), kHashSize) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return ok;
}

bool NXRandomBytes(unsigned char* data, std::size_t size)
{
    // Taken from the kernel directly: the library's generator makes a system
    // call on every draw anyway (to notice a fork) and adds its own work.
    while (size > 0) {
        // May return fewer bytes than asked for or be interrupted by a signal, so the loop goes on
        // from where the last call stopped.
        const ssize_t got = ::getrandom(data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The result has two characters per byte, so 16 bytes give 32. The raw bytes are wiped, while the
// returned hex is the caller's to protect.
std::string NXRandomHex(std::size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    if (!NXRandomBytes(data.data(), bytes))
        return {};
    std::string hex = toHex(data.data(), bytes);
    OPENSSL_cleanse(data.data(), bytes);
    return hex;
}

std::string NXSha256Hex(const std::string& text)
{
    // Sized for the largest digest of the library; `size` reports the 32 bytes used, which become
    // 64 hex characters.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EVP_MD* md = sha256();
    // An empty result means that the library failed; an empty input still has a digest of full
    // length.
    if (md == nullptr || EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr) != 1)
        return {};
    return toHex(digest, size);
}
