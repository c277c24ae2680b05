#pragma once
// Encryption of passwords and other secrets under the domain key.
//
// Encrypted texts are printable, terminated strings: a version tag followed by
// the base64 of nonce | cipher text | authentication tag (AES-256-GCM, a
// random 12-byte nonce per encryption, the version bound into the tag). The
// two stored forms, version 3 ("{NXPW3}") and version 8 ("{NXPW8}"), share
// that layout; a text of one form does not decrypt as the other.
//
// Every operation follows one calling convention: the input is a terminated
// text; with a null output buffer the call succeeds without writing text and
// stores the number of characters of the result through `length`; with a
// buffer, `*length` on entry is the number of characters the buffer takes
// besides its terminator (the buffer holds *length + 1 bytes), and on success
// the terminated result is written and `*length` becomes its character count.
// A result that does not fit fails with NXPW_E_BUFFER_TOO_SMALL and writes
// nothing. Operations return non-zero on success and 0 on failure, with the
// reason in getLastError().
//
// The domain key is process-wide: LoadKeyFile reads it from a file that only
// the service's user may read; the host creates that file on its first start
// with CreateKeyFileIfMissing. No key is compiled in.
#include <string>

// Named operation for the fault-injection hook: a call with an output buffer,
// after the result was made and before it is written (the size query of a
// call never reaches it).
#define NXPW_OP_WRITE_RESULT "NXPassword::writeResult"

enum NXPasswordError : unsigned long {
    NXPW_E_NONE = 0,
    NXPW_E_NO_KEY = 1,           // no domain key is loaded, or its file is missing
    NXPW_E_BAD_INPUT = 2,        // null argument, unknown form, malformed text
    NXPW_E_AUTH_FAILED = 3,      // tampered cipher text, or another key
    NXPW_E_BUFFER_TOO_SMALL = 4, // the result does not fit the buffer
    NXPW_E_KEY_FILE_REFUSED = 5, // key file not private to the service, or malformed
    NXPW_E_CRYPTO = 6,           // the cipher library failed
};

class NXPassword {
public:
    // Mode 0 encrypts under the domain key; it is the only mode, and an
    // object built with another one fails every call with NXPW_E_BAD_INPUT.
    explicit NXPassword(int mode = 0);
    ~NXPassword() = default;
    NXPassword(const NXPassword&) = delete;
    NXPassword& operator=(const NXPassword&) = delete;

    // Plain text to the default stored form (version 3).
    int encrypt(const char* plain, char* output, unsigned long* length);
    // Plain text to the version-8 form.
    int encryptV8(const char* plain, char* output, unsigned long* length);
    // An encrypted text (either form) to the version-3 form, and to the
    // version-8 form. The text is decrypted and encrypted again, so a
    // tampered text fails here already.
    int ConvertToV3(const char* encrypted, char* output, unsigned long* length);
    int ConvertToV8(const char* encrypted, char* output, unsigned long* length);
    // An encrypted text (either form) to its plain text.
    int decrypt(const char* encrypted, char* output, unsigned long* length);

    // Error code of the last failed call of this object (NXPW_E_NONE when none
    // failed).
    unsigned long getLastError() const { return m_lastError; }

    // Reads the domain key from `path` and makes it the process-wide key. The
    // file must be a regular file (not a link) with a single name, owned by
    // the service's user, with no rights for group and others, holding 64 hex
    // digits that are not all zero; its directory must not be a symbolic link
    // nor writable by everyone. On failure
    // no key is loaded afterwards, and the result (NXPW_E_NO_KEY or
    // NXPW_E_KEY_FILE_REFUSED) comes with a text in `error`.
    static unsigned long LoadKeyFile(const std::string& path, std::string& error);
    // Creates a new random key at `path` with mode 0600 when no file is
    // there; an existing file is left as it is. The file appears whole or
    // not at all. A directory that LoadKeyFile would refuse is refused here
    // too (NXPW_E_KEY_FILE_REFUSED), before anything is written in it.
    static unsigned long CreateKeyFileIfMissing(const std::string& path, std::string& error);
    // Forgets the process-wide key (its memory is wiped).
    static void UnloadKey();

private:
    enum class Operation;
    int run(Operation operation, const char* input, char* output, unsigned long* length);

    int m_mode;
    unsigned long m_lastError = NXPW_E_NONE;
};
