// Encryption of passwords and other secrets under the domain key, and the
// domain key itself loaded, made when missing and unloaded.
#include "platform/security/NXPassword.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/security/NXStoredSecret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Encrypts, converts and decrypts texts with AES-256-GCM under one key shared by the whole
// process. The encrypting, converting and decrypting methods go through run, which takes an
// encrypted input apart with parseSealed, takes a snapshot of the key, calls unseal and seal as
// the operation needs, and copies the result out last. The key sits in g_key behind g_keyLock;
// LoadKeyFile replaces it, and UnloadKey or a failed load empties it. A host calls
// CreateKeyFileIfMissing and then LoadKeyFile before the first operation, which otherwise fails
// with NXPW_E_NO_KEY. The free functions at the end wrap the two-call convention for std::string.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The cipher library takes lengths as int. Half of INT_MAX leaves room for the nonce, the tag and
// the growth by a third in base64, so the casts to int in seal and base64Encode cannot overflow.
constexpr std::size_t kMaxPlainSize = INT_MAX / 2;

// The stored forms: tag and the version bound into the authentication tag.
struct Form {
    const char* tag;
    // Goes into the last byte of the associated data, so it must differ between forms and stay
    // fixed for texts already stored.
    unsigned char version;
};
constexpr Form kVersion3{"{NXPW3}", 3};
constexpr Form kVersion8{"{NXPW8}", 8};
constexpr Form kForms[] = {kVersion3, kVersion8};

// Bytes that may hold a secret: wiped when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : m_bytes(size) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // The moved-from vector is left empty, so its destructor has nothing to wipe and the secret
    // exists in one place.
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        // The old bytes must be wiped before the assignment, which would otherwise free their
        // buffer with the secret still in it.
        wipe();
        m_bytes = std::move(other.m_bytes);
        return *this;
    }
    ~SecretBytes() { wipe(); }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }

private:
    void wipe()
    {
        if (!m_bytes.empty())
            OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    std::vector<unsigned char> m_bytes;
};

// Held through shared_ptr, so the wipe in the destructor runs when the last holder lets go, be it
// g_key or an operation still running.
struct DomainKey {
    unsigned char bytes[kKeySize];
    ~DomainKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

std::mutex g_keyLock;
std::shared_ptr<const DomainKey> g_key;

// Hands out a counted reference, not the bytes: the lock is held just for the copy, and the
// caller's key stays valid while another thread loads or unloads one.
std::shared_ptr<const DomainKey> currentKey()
{
    std::lock_guard<std::mutex> lock(g_keyLock);
    return g_key;
}

void installKey(std::shared_ptr<const DomainKey> key)
{
    std::lock_guard<std::mutex> lock(g_keyLock);
    g_key = std::move(key);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The cipher, looked up in the library's providers once for the process:
// naming it by EVP_aes_256_gcm() makes every initialisation look it up
// again. Null when the library has no such cipher (every call then fails as
// the initialisation would have).
const EVP_CIPHER* aesGcm()
{
    // Initialised once even when several threads arrive first together. A failed lookup is kept as
    // null and not tried again.
    static const EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

std::string base64Encode(const unsigned char* data, std::size_t size)
{
    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a terminator,
    // hence the extra byte that the resize drops again. For 28 bytes: (28 + 2) / 3 = 10 groups, 40
    // characters, a buffer of 41.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict decoding: only the canonical encoding of some bytes is accepted, so
// every change of the text changes the bytes and fails authentication.
std::optional<std::vector<unsigned char>> base64Decode(const char* text, std::size_t size)
{
    if (size == 0 || size % 4 != 0 || size > INT_MAX)
        return std::nullopt;
    // At most two '=' can end a base64 text; a third one is left in the range checked below and
    // refused there.
    std::size_t padding = 0;
    while (padding < 2 && text[size - 1 - padding] == '=')
        ++padding;
    // EVP_DecodeBlock skips white space around the text, so the characters are checked here first.
    for (std::size_t i = 0; i < size - padding; ++i)
        if (!isBase64Char(text[i]))
            return std::nullopt;
    std::vector<unsigned char> bytes(size / 4 * 3);
    int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text), static_cast<int>(size));
    if (decoded < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts 3 bytes for every 4 characters, padding included. For 40 characters
    // ending in "==" it returns 30, and 30 - 2 = 28 real bytes remain.
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    // Encoding again catches leftover bits that decoding ignores: "QQ==" and "QR==" both decode to
    // the single byte 'A', but just the first is what the encoder writes.
    if (base64Encode(bytes.data(), bytes.size()) != std::string_view(text, size))
        return std::nullopt;
    return bytes;
}

// An encrypted text taken apart: its form and nonce | cipher text | tag.
struct Sealed {
    // Points into kForms, which lives as long as the process, so a Sealed may be moved around
    // freely.
    const Form* form;
    std::vector<unsigned char> bytes;
};

// Finds the form by its prefix; once a prefix matches, a bad body ends the search, as no other
// form can match the same text.
std::optional<Sealed> parseSealed(const char* text)
{
    for (const Form& form : kForms) {
        std::size_t tagLength = std::strlen(form.tag);
        if (std::strncmp(text, form.tag, tagLength) != 0)
            continue;
        const char* body = text + tagLength;
        auto bytes = base64Decode(body, std::strlen(body));
        // 28 bytes is the encryption of an empty text. The check is also what keeps the
        // subtraction in unseal from wrapping below zero.
        if (!bytes || bytes->size() < kNonceSize + kTagSize)
            return std::nullopt;
        return Sealed{&form, std::move(*bytes)};
    }
    return std::nullopt;
}

// The version is bound to the cipher text as additional authenticated data.
void associatedData(const Form& form, unsigned char (&aad)[5])
{
    aad[0] = 'N';
    aad[1] = 'X';
    aad[2] = 'P';
    aad[3] = 'W';
    aad[4] = form.version;
}

// Builds nonce, cipher text and tag in one buffer, encodes it and puts the form's tag in front. A
// plain text of 5 bytes gives 12 + 5 + 16 = 33 bytes, 44 base64 characters and, with the 7 of
// "{NXPW3}", 51 in all. The result is set on success alone.
unsigned long seal(const DomainKey& key, const Form& form, const unsigned char* plain, std::size_t size,
                   SecretBytes& result)
{
    if (size > kMaxPlainSize)
        return NXPW_E_BAD_INPUT;
    std::vector<unsigned char> sealed(kNonceSize + size + kTagSize);
    unsigned char* nonce = sealed.data();
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + size;
    unsigned char aad[5];
    associatedData(form, aad);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    // The calls must run in this order: key and nonce, associated data (a null output marks it as
    // such), text, final, and then the tag, which exists after the final step. The nonce must be
    // new each time, since GCM loses its protection when one repeats under the same key. An empty
    // text skips the data call and still gets a tag.
    if (!ctx || !NXRandomBytes(nonce, kNonceSize) ||
        EVP_EncryptInit_ex(ctx.get(), aesGcm(), nullptr, key.bytes, nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &outLength, aad, sizeof aad) != 1 ||
        (size > 0 && EVP_EncryptUpdate(ctx.get(), cipher, &outLength, plain, static_cast<int>(size)) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + size, &outLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return NXPW_E_CRYPTO;
    std::string text = std::string(form.tag) + base64Encode(sealed.data(), sealed.size());
    result = SecretBytes(text.size());
    std::memcpy(result.data(), text.data(), text.size());
    return NXPW_E_NONE;
}

// Needs a Sealed from parseSealed, whose length check covers the subtraction below. The plain text
// is handed over after every check has passed.
unsigned long unseal(const DomainKey& key, Sealed& sealed, SecretBytes& plain)
{
    std::size_t size = sealed.bytes.size() - kNonceSize - kTagSize;
    unsigned char* nonce = sealed.bytes.data();
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + size;
    unsigned char aad[5];
    associatedData(*sealed.form, aad);
    // GCM gives out decrypted bytes before the tag is checked, so they stay in this local buffer,
    // which is wiped on each failing return.
    SecretBytes out(size);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int outLength = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), aesGcm(), nullptr, key.bytes, nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &outLength, aad, sizeof aad) != 1 ||
        (size > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &outLength, cipher, static_cast<int>(size)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return NXPW_E_CRYPTO;
    // The final step compares the tag. A mismatch has its own code, so callers can tell an altered
    // text or a different key from a failure of the library.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + size, &outLength) != 1)
        return NXPW_E_AUTH_FAILED;
    // The plain text goes out as a C string: an embedded terminator would cut
    // it, so such a text is refused as not ours.
    if (size > 0 && std::memchr(out.data(), '\0', size) != nullptr)
        return NXPW_E_BAD_INPUT;
    plain = std::move(out);
    return NXPW_E_NONE;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned long failLoad(unsigned long code, const std::string& text, std::string& error)
{
    // Dropping the key first means that a failed reload does not leave the process working under
    // the earlier key; operations then fail with NXPW_E_NO_KEY.
    NXPassword::UnloadKey();
    error = text;
    return code;
}

// The directory of the key file, opened without following a link: a key
// reached through a symbolic link, or kept where anyone may replace it, is
// not the service's own. -1 with the reason in `refusal` (and in `missing`
// whether the directory is simply not there).
int openKeyDirectory(const std::string& path, std::string& refusal, bool& missing)
{
    missing = false;
    std::string directory = std::filesystem::path(path).parent_path().string();
    // A bare file name such as "domain.key" has no parent part and means the working directory.
    if (directory.empty())
        directory = ".";
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        // The open fails on a link with an error that does not clearly say so; lstat looks at the
        // name itself to give the right reason.
        if (::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refusal = "Key directory " + directory + " is a symbolic link";
        else
            refusal = "Cannot open key directory " + directory + ": " + std::strerror(err);
        missing = err == ENOENT;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        refusal = "Cannot examine key directory " + directory + ": " + std::strerror(errno);
    else if ((st.st_mode & S_IWOTH) != 0)
        refusal = "Key directory " + directory + " may be written by anyone";
    if (!refusal.empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string baseName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

} // namespace

// Tells run whether the input is plain or encrypted and which form, if any, the output takes.
enum class NXPassword::Operation { EncryptV3, EncryptV8, ToV3, ToV8, Decrypt };

NXPassword::NXPassword(int mode) : m_mode(mode) {}

int NXPassword::encrypt(const char* plain, char* output, unsigned long* length)
{
    return run(Operation::EncryptV3, plain, output, length);
}

int NXPassword::encryptV8(const char* plain, char* output, unsigned long* length)
{
    return run(Operation::EncryptV8, plain, output, length);
}

int NXPassword::ConvertToV3(const char* encrypted, char* output, unsigned long* length)
{
    return run(Operation::ToV3, encrypted, output, length);
}

int NXPassword::ConvertToV8(const char* encrypted, char* output, unsigned long* length)
{
    return run(Operation::ToV8, encrypted, output, length);
}

int NXPassword::decrypt(const char* encrypted, char* output, unsigned long* length)
{
    return run(Operation::Decrypt, encrypted, output, length);
}

// Does the whole work even when `output` is null, so a size query also reports a bad text, a
// missing key or a failed authentication. On failure `*length` is left as it was; on success the
// last error is not reset.
int NXPassword::run(Operation operation, const char* input, char* output, unsigned long* length)
{
    auto fail = [this](unsigned long code) {
        m_lastError = code;
        return 0;
    };
    if (m_mode != 0 || input == nullptr || length == nullptr)
        return fail(NXPW_E_BAD_INPUT);

    const bool fromPlain = operation == Operation::EncryptV3 || operation == Operation::EncryptV8;
    std::optional<Sealed> sealed;
    // Parsed before the key is looked at, so malformed text gives NXPW_E_BAD_INPUT whether or not
    // a key is loaded.
    if (!fromPlain && !(sealed = parseSealed(input)))
        return fail(NXPW_E_BAD_INPUT);
    // One snapshot serves both halves of a conversion, so a key change in between cannot decrypt
    // under one key and encrypt under another.
    auto key = currentKey();
    if (!key)
        return fail(NXPW_E_NO_KEY);

    SecretBytes result;
    unsigned long code = NXPW_E_NONE;
    if (fromPlain) {
        const Form& form = operation == Operation::EncryptV3 ? kVersion3 : kVersion8;
        code = seal(*key, form, reinterpret_cast<const unsigned char*>(input), std::strlen(input), result);
    } else {
        // During a conversion the plain text stays inside this block and is wiped at its end.
        SecretBytes plain;
        code = unseal(*key, *sealed, plain);
        if (code == NXPW_E_NONE && operation == Operation::Decrypt)
            result = std::move(plain);
        else if (code == NXPW_E_NONE)
            code = seal(*key, operation == Operation::ToV3 ? kVersion3 : kVersion8, plain.data(), plain.size(), result);
    }
    if (code != NXPW_E_NONE)
        return fail(code);

    if (output != nullptr) {
        if (int injected = NxFaultInjection::check(NXPW_OP_WRITE_RESULT))
            return fail(static_cast<unsigned long>(injected));
        // `*length` leaves out the terminator: a result of 51 characters needs `*length` of at
        // least 51 and a buffer of 52 bytes.
        if (result.size() > *length)
            return fail(NXPW_E_BUFFER_TOO_SMALL);
        if (result.size() > 0)
            std::memcpy(output, result.data(), result.size());
        output[result.size()] = '\0';
    }
    *length = result.size();
    return 1;
}

// Checks the directory, then the opened file, then the content, and installs the key as the last
// step. Each failure goes through failLoad.
unsigned long NXPassword::LoadKeyFile(const std::string& path, std::string& error)
{
    std::string refusal;
    bool missing = false;
    int directory = openKeyDirectory(path, refusal, missing);
    if (directory < 0)
        return failLoad(missing ? NXPW_E_NO_KEY : NXPW_E_KEY_FILE_REFUSED, refusal, error);
    // Opened relative to the directory just examined, so swapping the path in the meantime cannot
    // lead elsewhere. O_NONBLOCK keeps the open from hanging on a FIFO, which the file type check
    // then refuses.
    int fd = ::openat(directory, baseName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Kept because close may change errno.
    const int openError = errno;
    ::close(directory);
    if (fd < 0) {
        int err = openError;
        if (err == ELOOP)
            return failLoad(NXPW_E_KEY_FILE_REFUSED, "Key file " + path + " is a symbolic link", error);
        return failLoad(NXPW_E_NO_KEY, "Cannot open key file " + path + ": " + std::strerror(err), error);
    }
    struct stat st {};
    // One byte more than the longest accepted content, 64 digits and a newline: a longer file
    // fills all 66 bytes and fails the length check.
    char text[kKeySize * 2 + 2] = {};
    ssize_t got = -1;
    // The checks use the open descriptor, so they describe the same file that is read. When one
    // fails, `got` stays -1 and no byte is read.
    if (fstat(fd, &st) != 0)
        refusal = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    else if (st.st_uid != geteuid())
        refusal = "is not owned by the service's user";
    else if ((st.st_mode & 077) != 0)
        refusal = "is open to group or others (it must have mode 0600)";
    else if (st.st_nlink != 1)
        // Another name of the same file could be handed to someone else.
        refusal = "has " + std::to_string(st.st_nlink) + " hard links (it must have one)";
    else
        got = ::read(fd, text, sizeof text);
    ::close(fd);

    // make_shared zeroes the bytes, so the scan for an all-zero key reads defined values even when
    // the digits were never decoded.
    auto key = std::make_shared<DomainKey>();
    bool wellFormed = got == static_cast<ssize_t>(kKeySize * 2) ||
                      (got == static_cast<ssize_t>(kKeySize * 2 + 1) && text[kKeySize * 2] == '\n');
    for (std::size_t i = 0; wellFormed && i < kKeySize; ++i) {
        int high = hexValue(text[2 * i]);
        int low = hexValue(text[2 * i + 1]);
        wellFormed = high >= 0 && low >= 0;
        // Two digits make a byte: "1f" gives 1 * 16 + 15 = 31. After a bad digit the value is
        // meaningless, but wellFormed is false and the key is not installed.
        key->bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    OPENSSL_cleanse(text, sizeof text);
    unsigned char anyBit = 0;
    for (std::size_t i = 0; i < kKeySize; ++i)
        anyBit |= key->bytes[i];
    // Malformed content is tested first, since it may leave the key all zeros too and would get
    // the wrong reason.
    if (refusal.empty() && !wellFormed)
        refusal = "does not hold a key of 64 hex digits";
    else if (refusal.empty() && anyBit == 0)
        refusal = "holds a key of only zeros";
    if (!refusal.empty())
        return failLoad(NXPW_E_KEY_FILE_REFUSED, "Key file " + path + " " + refusal, error);
    installKey(std::move(key));
    error.clear();
    return NXPW_E_NONE;
}

unsigned long NXPassword::CreateKeyFileIfMissing(const std::string& path, std::string& error)
{
    // No key is made where it would be refused when loaded.
    std::string refusal;
    bool missing = false;
    int directory = openKeyDirectory(path, refusal, missing);
    if (directory < 0) {
        error = refusal;
        return missing ? NXPW_E_NO_KEY : NXPW_E_KEY_FILE_REFUSED;
    }
    ::close(directory);
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as present and is left for
    // LoadKeyFile to judge.
    if (::lstat(path.c_str(), &st) == 0)
        return NXPW_E_NONE;
    if (errno != ENOENT) {
        error = "Cannot examine key file " + path + ": " + std::strerror(errno);
        return NXPW_E_NO_KEY;
    }

    unsigned char key[kKeySize];
    char text[kKeySize * 2 + 1];
    if (RAND_bytes(key, sizeof key) != 1) {
        error = "No random bytes for a new key";
        return NXPW_E_CRYPTO;
    }
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kKeySize; ++i) {
        // The high half goes first, as LoadKeyFile reads it: 0xa7 becomes 'a' and '7'.
        text[2 * i] = digits[key[i] >> 4];
        text[2 * i + 1] = digits[key[i] & 0xf];
    }
    // Takes the place of a terminator: the array is written by its size, 65 bytes, and is not a C
    // string.
    text[kKeySize * 2] = '\n';
    OPENSSL_cleanse(key, sizeof key);

    // Written under a temporary name and linked into place: the key file is
    // whole when it appears, and a file another process created meanwhile is
    // kept (link never replaces).
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    // Stops at the first step that fails, leaving its errno for the message. The fsync comes
    // before the link, so the content reaches the disk before the final name exists.
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                   ::write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text) && ::fsync(fd) == 0;
    int err = errno;
    OPENSSL_cleanse(text, sizeof text);
    if (fd >= 0)
        ::close(fd);
    // EEXIST means another process made the key first; its file stays and the call succeeds.
    if (written && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        written = false;
        err = errno;
    }
    // Removes the temporary name after success as well: LoadKeyFile refuses a file with two links.
    if (fd >= 0)
        ::unlink(temporary.c_str());
    if (!written) {
        error = "Cannot create key file " + path + ": " + std::strerror(err);
        return NXPW_E_NO_KEY;
    }
    error.clear();
    return NXPW_E_NONE;
}

void NXPassword::UnloadKey()
{
    // An operation already running keeps its own reference and finishes; the bytes are wiped when
    // that goes.
    installKey(nullptr);
}

// True when the text also decrypts under the loaded key, so a mere prefix is not enough, and with
// no key loaded the answer is false.
bool NXIsStoredFormHere(const std::string& text)
{
    if (!text.starts_with("{NXPW3}") && !text.starts_with("{NXPW8}"))
        return false;
    std::string plain;
    const bool ok = NXDecryptText(text, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return ok;
}

bool NXEncryptText(const char* plain, std::string& stored, unsigned long* error)
{
    stored.clear();
    NXPassword cipher;
    unsigned long length = 0;
    // The first call gives the size; the second encrypts anew with another nonce. The length still
    // fits, as it depends on the plain text's size and not on the nonce.
    if (cipher.encrypt(plain, nullptr, &length)) {
        stored.assign(length + 1, '\0');
        if (cipher.encrypt(plain, stored.data(), &length)) {
            stored.resize(length);
            return true;
        }
        stored.clear();
    }
    if (error)
        *error = cipher.getLastError();
    return false;
}

bool NXDecryptText(const std::string& stored, std::string& plain)
{
    plain.clear();
    NXPassword cipher;
    unsigned long length = 0;
    if (!cipher.decrypt(stored.c_str(), nullptr, &length))
        return false;
    plain.assign(length + 1, '\0');
    // Can fail although the first call succeeded, for instance when another thread unloads the key
    // in between; the buffer is then wiped and emptied.
    if (!cipher.decrypt(stored.c_str(), plain.data(), &length)) {
        OPENSSL_cleanse(plain.data(), plain.size());
        plain.clear();
        return false;
    }
    plain.resize(length);
    return true;
}
