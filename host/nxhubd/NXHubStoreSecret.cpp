// nxhubd --store-secret: a secret read on stdin, printed in its stored form
// under the domain key (NXHubModes.h).
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/nxhubd/NXHubAdministrator.h"
#include "host/nxhubd/NXHubConfiguration.h"
#include "host/nxhubd/NXHubModes.h"
#include "host/nxhubd/NXHubStart.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/security/NXPassword.h"

// Puts only the stored form on stdout and each failure on stderr, so a caller can capture the
// output; configuration and key are loaded before stdin is read.
int NXHubPrintStoredSecret(const std::string& configPath)
{
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "nxhubd: %s\n", why.c_str());
        return kExitCannotStart;
    };
    std::string why;
    std::vector<std::string> warnings;
    if (!NXHubLoadExistingConfiguration(configPath, "--store-secret", why, warnings))
        return fail(why);
    const std::string keyFile = NXPlatformInfo::GetPlatformSettings().keyFile;
    if (NXPassword::LoadKeyFile(keyFile, why) != NXPW_E_NONE)
        return fail("cannot use the domain key " + keyFile + ": " + why);

    NXHubSecretText secret;
    char buffer[4096];
    // Reading goes on at exactly 4096 bytes, since only a further read tells a full-length input
    // from a longer one. The line end counts here: 4096 characters and a newline make 4097 and are
    // refused.
    for (std::size_t n; secret.text.size() <= 4096 && (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        secret.text.append(buffer, n);
    explicit_bzero(buffer, sizeof buffer);
    if (secret.text.size() > 4096)
        return fail("the secret on stdin is longer than 4096 bytes");
    // The first line is the secret; its line end is not part of it.
    const std::size_t end = secret.text.find_first_of("\r\n");
    if (end != std::string::npos) {
        // Wiped before the resize, which only moves the end and would leave the bytes in memory:
        // for "abc\r\ndef", end is 3 and five bytes are cleared.
        explicit_bzero(secret.text.data() + end, secret.text.size() - end);
        secret.text.resize(end);
    }
    if (secret.text.empty())
        return fail("no secret on stdin");
    NXPassword cipher(0);
    unsigned long length = 0;
    std::string stored;
    // The first call, without a buffer, gets the length; the second fills the buffer. If either
    // fails, stored stays empty, which is tested below.
    if (cipher.encrypt(secret.text.c_str(), nullptr, &length)) {
        stored.assign(length + 1, '\0');
        if (!cipher.encrypt(secret.text.c_str(), stored.data(), &length))
            stored.clear();
        else
            stored.resize(length);
    }
    if (stored.empty())
        return fail("the secret cannot be encrypted under the domain key " + keyFile);
    std::printf("%s\n", stored.c_str());
    // Output is buffered, so a failed write may show only at the flush.
    return std::fflush(stdout) == 0 ? kExitStopped : fail("cannot write the stored form");
}
