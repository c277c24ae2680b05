// The credentials that the options present with a request: a client's
// password and a user's password or session token, each read from a file.
#include <cstring>
#include <string>

#include "platform/message/CommonMessages.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/sdk/YsdkApi.h"
#include "tools/nxinstall/NxInstallTool.h"

namespace NxInstallTool {
namespace {

// The first line of a small secret file, without its line end.
std::string readSecretFile(const std::string& path, std::string& secret)
{
    std::string text;
    std::string problem = readFile(path, 4096, text);
    if (!problem.empty())
        return problem;
    if (text.size() > 4096)
        return "the file is too large for a password";
    secret = text.substr(0, text.find_first_of("\r\n"));
    explicit_bzero(text.data(), text.size());
    return secret.empty() ? "the file holds no password" : std::string();
}

} // namespace

// Puts what the options present into `message`: the client's password in
// its stored form from --client-password-file at `passwordField`, and the
// user of --user at `authenticationField` (a ClientAuthentication), with the
// password of --password-file in its transport form, or the session token of
// --token-file. Empty on success, else what is wrong
// with the file named in `file`.
std::string presentCredentials(const Options& options, CNMessageBase& message, CNFieldKey passwordField,
                               CNFieldKey authenticationField, std::string& file)
{
    std::string secret;
    file = options.value(kOptClientPasswordFile);
    if (!file.empty()) {
        std::string problem = readSecretFile(file, secret);
        if (!problem.empty())
            return problem;
        // The password the installer chose goes in its transport form, which
        // the service stores as it arrives and matches with the client's;
        // a stored form (or a text already in transport form) goes as it is.
        const bool asGiven = secret.rfind("{NXPW", 0) == 0 || secret.rfind(NX_TRANSPORT_PASSWORD_TAG, 0) == 0;
        bstring password;
        password = asGiven ? secret : std::string(NX_TRANSPORT_PASSWORD_TAG) + secret;
        message.setpstringobject(passwordField, password);
        explicit_bzero(secret.data(), secret.size());
        explicit_bzero(password.str().data(), password.str().size());
    }
    if (!options.has(kOptUser))
        return {};
    const bool token = options.has(kOptTokenFile);
    file = options.value(token ? kOptTokenFile : kOptPasswordFile);
    std::string problem = readSecretFile(file, secret);
    if (!problem.empty())
        return problem;
    auto* login = message.getObjectAccessor<NXInstallManager::ClientAuthentication>(authenticationField, true);
    auto* account =
        login->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
    account->setstring(Common::UserPassword::userName, options.value(kOptUser));
    bstring password;
    password = (token ? std::string(NX_YSDK_TOKEN_PREFIX) : std::string(NX_TRANSPORT_PASSWORD_TAG)) + secret;
    account->setpstringobject(Common::UserPassword::password, password);
    explicit_bzero(secret.data(), secret.size());
    explicit_bzero(password.str().data(), password.str().size());
    return {};
}

} // namespace NxInstallTool
