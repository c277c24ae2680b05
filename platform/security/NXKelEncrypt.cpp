// Encryption of a secret into the stored form the Hubnode hands to clients.
#include "platform/security/NXKelEncrypt.h"

#include <memory>

#include "platform/base/NxFaultInjection.h"
#include "platform/security/NXPassword.h"

// Encrypts a secret through NXPassword in two passes, the first without a buffer to learn the size
// and the second to write the text.
int kelEncrypt(const char* input, char*& output, unsigned long& length, bool storedForm, const char*, void*)
{
    output = nullptr;
    length = 0;
    if (int rc = NxFaultInjection::check(NXSEC_OP_KEL_ENCRYPT))
        return rc;
    if (input == nullptr || !storedForm)
        return NXPW_E_BAD_INPUT;
    NXPassword password;
    unsigned long size = 0;
    if (!password.encrypt(input, nullptr, &size))
        return static_cast<int>(password.getLastError());
    auto text = std::make_unique<char[]>(size + 1);
    if (!password.encrypt(input, text.get(), &size))
        return static_cast<int>(password.getLastError());
    // Ownership passes to the caller only now; on the error return above, the unique_ptr frees the
    // buffer.
    output = text.release();
    length = size;
    return 0;
}
