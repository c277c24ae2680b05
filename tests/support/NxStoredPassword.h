// The stored (encrypted) form of a password under the key the test process
// has loaded (NXPassword::LoadKeyFile), as an installer sends it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/security/NXPassword.h"

inline std::string nxStoredPassword(const std::string& plain)
{
    std::string out(1024, '\0');
    unsigned long length = out.size() - 1;
    NXPassword cipher;
    EXPECT_NE(cipher.encrypt(plain.c_str(), out.data(), &length), 0);
    out.resize(length);
    return out;
}
