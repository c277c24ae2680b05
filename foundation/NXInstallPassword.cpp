// Password wrappers of the install manager over the platform's NXPassword.
#include "foundation/NXInstallUtils.h"

#include "include/NXInstallManagerApi.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/security/NXPassword.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string.h>

namespace {

using PasswordCall = int (NXPassword::*)(const char*, char*, unsigned long*);

// Room of the wrappers' local result buffer and the capacity they declare.
constexpr std::size_t kUtilBufferSize = 2049;
// Less than half of the buffer is declared to NXPassword. A result within this length leaves
// zeroed bytes behind it and so can be read as a terminated string.
constexpr unsigned long kUtilCapacity = 1023;

constexpr int kReEncryptFailed = -22;
constexpr std::size_t kConverterErrorSize = 1024;

// One call through `call` into a local buffer, for UtilEncrypt and
// UtilDecrypt. The buffer is wiped afterwards: it may hold a plain text.
int utilCall(PasswordCall call, const char* input, std::string& result)
{
    // A null input is answered before NXPassword is created, and `result` keeps its old value.
    if (input == nullptr)
        return -1;
    NXPassword password(0);
    char buffer[kUtilBufferSize] = {};
    unsigned long length = kUtilCapacity;
    int status = 0;
    // The NXPassword calls return true on success, while the wrappers return 0. On failure
    // `result` is left alone and the object's last error becomes the status.
    if ((password.*call)(input, buffer, &length))
        result = buffer;
    else
        status = static_cast<int>(password.getLastError());
    // Runs after success and failure alike, once the result has been copied. A plain memset on a
    // buffer about to go out of scope could be dropped by the compiler; explicit_bzero is not.
    explicit_bzero(buffer, sizeof buffer);
    return status;
}

// What an exported function calls and the texts it reports.
struct ExportedCall {
    // A pointer to member lets one sequence, exportedCall, serve five exported functions that
    // differ in the method and the texts.
    PasswordCall call;
    // Both texts are printf formats that take exactly one unsigned long. They reach reportError
    // through a variable, so a text with another conversion would misread its argument.
    const char* sizeQueryFailed;
    const char* callFailed;
};

constexpr ExportedCall kEncrypt{&NXPassword::encrypt, "Failed to encrypt password to get length, error %lu",
                                "Failed to encrypt password, error %lu"};
// This entry and the two conversions share the encrypt texts, so an error text alone does not tell
// which of the four operations failed.
constexpr ExportedCall kEncryptV8{&NXPassword::encryptV8, kEncrypt.sizeQueryFailed, kEncrypt.callFailed};
constexpr ExportedCall kToV3{&NXPassword::ConvertToV3, kEncrypt.sizeQueryFailed, kEncrypt.callFailed};
constexpr ExportedCall kToV8{&NXPassword::ConvertToV8, kEncrypt.sizeQueryFailed, kEncrypt.callFailed};
constexpr ExportedCall kDecrypt{&NXPassword::decrypt, "Failed to decrypt password to get length, error %lu",
                                "Failed to decrypt password, error %lu"};

__attribute__((format(printf, 2, 3))) int reportError(char* errorText, const char* format, ...)
{
    // A null `errorText` means the caller wants no text. Otherwise it must have room for
    // NX_PASSWORD_ERROR_TEXT_SIZE bytes; vsnprintf cuts a longer text and terminates it.
    if (errorText != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(errorText, NX_PASSWORD_ERROR_TEXT_SIZE, format, args);
        va_end(args);
    }
    // The fixed -1 lets callers report and return in one statement.
    return -1;
}

// The sequence of the exported functions: size query, array of that size,
// the call into it.
int exportedCall(const ExportedCall& what, const char* input, char** output, char* errorText)
{
    if (input == nullptr || output == nullptr)
        return reportError(errorText, "%s", "Invalid arguments passed.");
    NXPassword password(0);
    unsigned long length = 0;
    // The null output makes this the size query: it is made only for `length`. If it fails,
    // `*output` has not been touched.
    if (!(password.*what.call)(input, nullptr, &length))
        return reportError(errorText, what.sizeQueryFailed, password.getLastError());
    *output = new (std::nothrow) char[length + 1]();
    // ENOMEM stands in for the error of NXPassword, widened because the format reads an unsigned
    // long.
    if (*output == nullptr)
        return reportError(errorText, what.callFailed, static_cast<unsigned long>(ENOMEM));
    // The array is zeroed and one byte longer than `length`, so the text stays terminated. After a
    // failure here the array is still in `*output`; the caller releases it with delete[] in either
    // case.
    if (!(password.*what.call)(input, *output, &length))
        return reportError(errorText, what.callFailed, password.getLastError());
    return 0;
}

} // namespace

int UtilEncrypt(const char* plainText, std::string& result)
{
    return utilCall(&NXPassword::encrypt, plainText, result);
}

extern "C" int UtilDecrypt(const char* encrypted, std::string& result)
{
    return utilCall(&NXPassword::decrypt, encrypted, result);
}

extern "C" int NXEncryptPassword(const char* input, char** output, char* errorText)
{
    return exportedCall(kEncrypt, input, output, errorText);
}

extern "C" int NXEncryptPassword_V8(const char* input, char** output, char* errorText)
{
    return exportedCall(kEncryptV8, input, output, errorText);
}

extern "C" int NXPasswordConvert_V8ToV3(const char* input, char** output, char* errorText)
{
    return exportedCall(kToV3, input, output, errorText);
}

extern "C" int NXPasswordConvert_V3ToV8(const char* input, char** output, char* errorText)
{
    return exportedCall(kToV8, input, output, errorText);
}

extern "C" int NXDecryptPassword(const char* input, char** output, char* errorText)
{
    // A null input skips the length check and is left to exportedCall, which reports it as an
    // invalid argument.
    if (input != nullptr) {
        // Reading stops one byte past the limit, which is enough to tell a text that is too long
        // from one that just fits, however long the input is.
        const std::size_t length = strnlen(input, NX_MAX_ENCRYPTED_PASSWORD + 1);
        if (length == 0 || length > NX_MAX_ENCRYPTED_PASSWORD)
            return reportError(errorText, "%s",
                               "An invalid length of encrypted string is passed to decrypt. Decrypt failed.");
    }
    return exportedCall(kDecrypt, input, output, errorText);
}

extern "C" int ReEncryptInputRequestNetPwdV8ToV3(NXInstallManager::ClientSetup*& request, std::string& error)
{
    // A missing request, a missing client list and a client without a password all count as
    // nothing to convert, not as errors.
    if (request == nullptr)
        return 0;
    CNMessageList* clients = request->getlistobject(NXInstallManager::ClientSetup::clients, false);
    if (clients == nullptr)
        return 0;
    for (CNMessageBase& entry : *clients) {
        auto* info = entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
        auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
        if (client == nullptr || !client->isSet(App::Client::password))
            continue;
        // Starts as null because the converter can fail before it stores an array; delete[] on
        // null does nothing.
        char* converted = nullptr;
        char errorText[kConverterErrorSize] = {};
        const int result =
            NXPasswordConvert_V8ToV3(client->getstring(App::Client::password).c_str(), &converted, errorText);
        if (result == 0)
            client->setstring(App::Client::password, converted);
        // Released before the result is examined, so the early return below does not leak it.
        delete[] converted;
        if (result != 0) {
            // The first failure ends the loop. Clients before this one already hold their
            // converted password, so after kReEncryptFailed the request may be partly converted.
            error = errorText;
            return kReEncryptFailed;
        }
    }
    return 0;
}
