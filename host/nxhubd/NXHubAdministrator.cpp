// The domain's administrator account, made on the first start with a configured
// or generated password.
#include "host/nxhubd/NXHubAdministrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/nxhubd/NXHubCatalogue.h"
#include "host/nxhubd/NXHubConfiguration.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/security/NXPassword.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/security/NXSecurityStore.h"

namespace {

using SecretText = NXHubSecretText;

// `value` starts as the preset, so the result of getString need not be checked. A setting that is
// present but empty counts as not set.
std::string settingOr(const char* key, const std::string& preset)
{
    std::string value = preset;
    NXPlatformInfo::getString("Security", key, value);
    return value.empty() ? preset : value;
}

// The configured password (stored form), decrypted. False when none is set.
bool configuredPassword(SecretText& password, std::string& error)
{
    // True means that a password is configured, not that it could be read: when decrypting fails
    // the result is true with `error` filled. Callers have to check both. With false instead,
    // EnsureAdministratorAccount would generate a password although one is set.
    std::string stored;
    if (NXPlatformInfo::getPasswordAsV3("Security", "pAdminPassword", stored) != 1 || stored.empty())
        return false;
    NXPassword cipher(0);
    // Decrypting takes two calls: the first, without a buffer, gets the length, and the second
    // fills a buffer of that size.
    unsigned long length = 0;
    if (!cipher.decrypt(stored.c_str(), nullptr, &length)) {
        error = "the administrator password in the configuration cannot be decrypted";
        return true;
    }
    password.text.assign(length, '\0');
    unsigned long capacity = length;
    if (!cipher.decrypt(stored.c_str(), password.text.data(), &capacity)) {
        error = "the administrator password in the configuration cannot be decrypted";
        return true;
    }
    // Cuts the text at its first null byte, since the buffer may be longer than the password: 16
    // bytes holding 9 characters and nulls become 9.
    password.text.resize(std::strlen(password.text.c_str()));
    return true;
}

// A generated password, written once to `path` (mode 0600, never replacing a
// file). A file left by an earlier start that stopped before the account was
// made is read back, when it is a private regular file of ours.
bool passwordFile(const std::string& path, SecretText& password, std::string& error)
{
    // O_EXCL makes the check for an existing file and its creation one step, so a password already
    // on disk is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        password.text = NXRandomHex(16);
        const std::string line = password.text + "\n";
        // A short write counts as a failure. The fsync comes before success is reported because
        // the account is created with this password afterwards, and the file is the only place the
        // operator can read it.
        const bool written = !password.text.empty() &&
                             ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                             ::fsync(fd) == 0;
        ::close(fd);
        // The incomplete file is removed, or the next start would find it and read a cut-off
        // password back.
        if (!written) {
            ::unlink(path.c_str());
            error = "cannot write the administrator password file " + path;
            return false;
        }
        return true;
    }
    // Only a file that already exists leads on to reading it back; any other error ends here.
    if (errno != EEXIST) {
        error = "cannot create the administrator password file " + path + ": " + std::strerror(errno);
        return false;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The checks use the open descriptor, so they apply to the very file that is read below. The
    // mask 077 refuses any right for group or others: mode 0600 passes, 0640 does not. The size
    // must be 1 to 256 bytes.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size <= 0 || st.st_size > 256) {
        if (fd >= 0)
            ::close(fd);
        error = "the administrator password file " + path + " exists but is not a private file of this service";
        return false;
    }
    password.text.assign(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::read(fd, password.text.data(), password.text.size());
    ::close(fd);
    // A failed read returns -1 and leaves the text empty, which is reported below as an empty
    // file.
    password.text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // Drops the line end that was written after the password, and a carriage return that an editor
    // may have added.
    while (!password.text.empty() && (password.text.back() == '\n' || password.text.back() == '\r'))
        password.text.pop_back();
    if (password.text.empty()) {
        error = "the administrator password file " + path + " is empty";
        return false;
    }
    return true;
}

// The password in the file a first start wrote, when it is a private
// regular file of this service; empty otherwise.
void writtenPassword(const std::string& path, SecretText& password)
{
    // Applies the same checks as passwordFile but reports no error: for the caller, a missing,
    // foreign or unreadable file just means that there is nothing to remove.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
        st.st_size > 0 && st.st_size <= 256) {
        password.text.assign(static_cast<std::size_t>(st.st_size), '\0');
        const ssize_t got = ::read(fd, password.text.data(), password.text.size());
        password.text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        while (!password.text.empty() && (password.text.back() == '\n' || password.text.back() == '\r'))
            password.text.pop_back();
    }
    ::close(fd);
}

// Once pAdminPassword has taken over, the generated password in the file a
// first start wrote no longer logs in: the file goes, with a line.
void removeStalePasswordFile(const std::string& login, const std::string& path,
                             void (*announce)(const char* format, ...))
{
    // The file is deleted only when its password was read and the login check plainly refuses it.
    // If that password still works, or the check ends in some other result, the file stays.
    SecretText written;
    writtenPassword(path, written);
    if (written.text.empty())
        return;
    int userId = 0;
    if (NXSecurityCheckLogin("", login, written.text.c_str(), written.text.size(), userId) !=
        NXSecurityLoginResult::BadCredentials)
        return;
    // Only a successful removal is announced. If it fails, the next start tries again, because
    // applyConfiguredPassword also comes here when the configured password already holds.
    if (::unlink(path.c_str()) == 0)
        announce("Removed %s: the password in it no longer logs in, pAdminPassword of [Security] sets the "
                 "administrator's password",
                 path.c_str());
}

// An existing administrator takes the password that pAdminPassword sets, so
// that the setting chooses it after the first start too; a password that
// already holds is left as it is. The generated password's file goes then.
bool applyConfiguredPassword(const std::string& login, const std::string& passwordPath, std::string& error,
                             void (*announce)(const char* format, ...))
{
    // Without pAdminPassword the existing account is left alone, which is a success. A password
    // that is set but cannot be decrypted is an error.
    SecretText password;
    if (!configuredPassword(password, error))
        return true;
    if (!error.empty())
        return false;
    int userId = 0;
    // Trying the login first avoids setting the same password at every start. The stale file is
    // still looked for, as an earlier start may have stopped between setting the password and
    // removing it.
    if (NXSecurityCheckLogin("", login, password.text.c_str(), password.text.size(), userId) ==
        NXSecurityLoginResult::Ok) {
        removeStalePasswordFile(login, passwordPath, announce);
        return true;
    }
    NXSecurityUser user;
    // The user is looked up for its ID, which setting the password needs. A failure of either step
    // ends in the same error below.
    int rc = NXSecurityFindUser("", login, user, nullptr);
    if (rc == 0)
        rc = NXSecuritySetPassword(user.id, password.text.c_str(), nullptr);
    if (rc != 0) {
        error = "cannot set the password of the administrator account '" + login + "' (database error " +
                std::to_string(rc) + ")";
        return false;
    }
    announce("Set the password of the administrator account '%s' from pAdminPassword of [Security]", login.c_str());
    removeStalePasswordFile(login, passwordPath, announce);
    return true;
}

} // namespace

bool EnsureAdministratorAccount(const NXPlatformSettings& settings, const std::string& productCatalogue,
                                std::string& error, void (*announce)(const char* format, ...))
{
    const std::string login = settingOr("sAdminLogin", NXHubKeyPreset("Security", "sAdminLogin"));
    std::filesystem::path file = settingOr("sAdminPasswordFile", NXHubKeyPreset("Security", "sAdminPasswordFile"));
    // A relative name is placed in the base directory, so it does not depend on the directory the
    // service was started from. An absolute path is kept.
    if (file.is_relative())
        file = std::filesystem::path(settings.baseDirectory) / file;
    NXSecurityUser existing;
    // 0 means the account exists and 100 that it does not. Any other code has to stop the start
    // here, or a database error would be taken for a new domain.
    int rc = NXSecurityFindUser("", login, existing, nullptr);
    if (rc == 0)
        return applyConfiguredPassword(login, file.string(), error, announce);
    if (rc != 100) {
        error = "cannot read the user accounts of the domain database";
        return false;
    }

    SecretText password;
    std::string passwordPath;
    if (!configuredPassword(password, error)) {
        // passwordPath is filled only for a generated password, and the last message tells the two
        // cases apart by it. The file is written before the transaction: if that fails, the next
        // start reads the same password back instead of generating another.
        passwordPath = file.string();
        if (!passwordFile(passwordPath, password, error))
            return false;
    } else if (!error.empty()) {
        return false;
    }

    NXSecurityUser admin;
    admin.login = login;
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    int userId = 0;
    bool catalogueLoaded = false;
    std::string catalogueError;
    rc = tran.startTran();
    // Loading the catalogue gives its own error text, so it rolls back and returns here instead of
    // going through the shared database error below.
    if (rc == 0 && !NXHubLoadProductCatalogueIfNewDomain(productCatalogue, tran, catalogueLoaded, catalogueError)) {
        tran.rollbackTran();
        error = catalogueError;
        return false;
    }
    // From here each step runs only while rc is 0, so the first failure skips the rest and its
    // code reaches the error message.
    if (rc == 0)
        rc = NXSecurityCreateUser(admin, password.text.c_str(), userId, &tran);
    // Uses the userId that creating the user has just filled in. Both steps share the transaction,
    // so a failed grant does not leave an account without the capability.
    if (rc == 0)
        rc = NXSecurityGrantCapability(userId, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE,
                                       NXPI_HubnodeHost::getOrbisId(), &tran);
    if (rc == 0)
        rc = tran.commitTran(false);
    else
        tran.rollbackTran();
    if (rc != 0) {
        error = "cannot create the administrator account '" + login + "' (database error " + std::to_string(rc) + ")";
        return false;
    }
    // The announcements wait until the commit has succeeded, so the operator is not told of a
    // catalogue or an account that was rolled back.
    if (catalogueLoaded)
        announce("Loaded the product catalogue %s into the new domain", productCatalogue.c_str());
    if (passwordPath.empty())
        announce("Created the administrator account '%s' with the configured password", login.c_str());
    else
        announce("Created the administrator account '%s'; its password is in %s", login.c_str(), passwordPath.c_str());
    return true;
}
