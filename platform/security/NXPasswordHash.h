#pragma once
// Login passwords of users, kept as a salted slow hash: PBKDF2-HMAC-SHA256
// with a random 16-byte salt per hash. The stored text names the method
// and the iteration count, so hashes made with another count still verify:
//   pbkdf2-sha256$<iterations>$<salt, hex>$<32-byte hash, hex>
// Tokens are kept as their SHA-256 (hex), and are made of random bytes.
#include <cstddef>
#include <string>

// Iterations of new hashes, unless set: OWASP's figure for PBKDF2-HMAC-SHA256.
inline constexpr unsigned NX_PASSWORD_HASH_DEFAULT_ITERATIONS = 600000;

// The iteration count of new hashes: the one set with
// NXSetPasswordHashIterations, else "Security"/"nPasswordHashIterations" of
// the configuration, else the default.
unsigned NXGetPasswordHashIterations();
// Sets the count for the process (0 goes back to the configuration and the
// default). Tests use a low count to stay fast.
void NXSetPasswordHashIterations(unsigned iterations);

// The stored text of a new hash of `password` (its first `length` bytes);
// empty when the crypto library fails.
std::string NXHashPassword(const char* password, std::size_t length);
// Whether `password` matches the stored hash (compared in constant time);
// false for a malformed stored text.
bool NXVerifyPasswordHash(const char* password, std::size_t length, const std::string& stored);

// Fills `data` with `size` bytes of the kernel's cryptographic random
// generator (getrandom(2), which waits until the generator is seeded). False
// when it fails; `data` is then not to be used.
bool NXRandomBytes(unsigned char* data, std::size_t size);
// `bytes` random bytes (from NXRandomBytes) as hex; empty when the generator
// fails.
std::string NXRandomHex(std::size_t bytes);
// SHA-256 of the text, as hex.
std::string NXSha256Hex(const std::string& text);
