#include "platform/net/NXTransportPassword.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>

#include "platform/message/CNMessageBase.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/sdk/YsdkApi.h"
#include "platform/security/NXPassword.h"

namespace {

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// Walks `message` and its records; `take` says of each password text that
// is set (a field of kind Password, or the client password of App::Client)
// whether it is wanted.
template <class Take>
void walk(CNMessageBase& message, std::vector<std::string*>& found, const Take& take)
{
    const CNClassDef& cls = message.messageClass();
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        switch (field.kind) {
        case CNFieldKind::Password:
            if (message.isSet(key)) {
                std::string& password = message.getpstringobjectByRef(key).str();
                if (take(password))
                    found.push_back(&password);
            }
            break;
        case CNFieldKind::Text:
            if (key.classId == App::Client::password.classId && key.fieldId == App::Client::password.fieldId &&
                message.isSet(key)) {
                std::string& password = message.getstringByRef(key);
                if (take(password))
                    found.push_back(&password);
            }
            break;
        case CNFieldKind::Record:
            if (CNMessageBase* child = message.getObjectAccessor(key, false))
                walk(*child, found, take);
            break;
        case CNFieldKind::RecordList:
            if (CNMessageList* list = message.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    walk(item, found, take);
            break;
        default:
            break;
        }
    }
}

bool isSessionToken(const std::string& text)
{
    return text.size() >= NX_YSDK_TOKEN_PREFIX_LENGTH &&
           strncasecmp(text.c_str(), NX_YSDK_TOKEN_PREFIX, NX_YSDK_TOKEN_PREFIX_LENGTH) == 0;
}

// The password of each login block's user account, when not empty.
void collectLoginPasswords(CNMessageBase& message, std::vector<std::string*>& found)
{
    using NXInstallManager::ClientAuthentication;
    const CNClassDef& cls = message.messageClass();
    if (cls.id == ClientAuthentication::classId) {
        if (CNMessageBase* account = message.getObjectAccessor(ClientAuthentication::userAccount, false);
            account != nullptr && account->isSet(Common::UserPassword::password)) {
            std::string& password = account->getpstringobjectByRef(Common::UserPassword::password).str();
            if (!password.empty())
                found.push_back(&password);
        }
    }
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Record) {
            if (CNMessageBase* child = message.getObjectAccessor(key, false))
                collectLoginPasswords(*child, found);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (CNMessageList* list = message.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    collectLoginPasswords(item, found);
        }
    }
}

const char* passwordErrorText(unsigned long error)
{
    switch (error) {
    case NXPW_E_NO_KEY:
        return "no domain key is loaded";
    case NXPW_E_BAD_INPUT:
        return "the password cannot be encrypted";
    default:
        return "the password could not be encrypted";
    }
}

// The stored form of `plain`; false with the reason in `why` on failure.
bool encrypt(const char* plain, std::string& stored, std::string& why)
{
    NXPassword password(0);
    unsigned long length = 0;
    if (password.encrypt(plain, nullptr, &length)) {
        stored.assign(length + 1, '\0');
        if (password.encrypt(plain, stored.data(), &length)) {
            stored.resize(length);
            return true;
        }
    }
    why = passwordErrorText(password.getLastError());
    return false;
}

} // namespace

bool NXTransportPassword::IsTransportForm(const bstring& password)
{
    return password.str().starts_with(NX_TRANSPORT_PASSWORD_TAG);
}

std::vector<std::string*> NXTransportPassword::Find(CNMessageBase& message)
{
    std::vector<std::string*> found;
    walk(message, found,
         [](const std::string& password) { return password.starts_with(NX_TRANSPORT_PASSWORD_TAG); });
    return found;
}

std::vector<std::string*> NXTransportPassword::FindLogins(CNMessageBase& message)
{
    std::vector<std::string*> found;
    collectLoginPasswords(message, found);
    std::vector<std::string*> tokens;
    walk(message, tokens, [](const std::string& password) { return isSessionToken(password); });
    for (std::string* token : tokens)
        if (std::find(found.begin(), found.end(), token) == found.end())
            found.push_back(token);
    return found;
}

bool NXTransportPassword::AcceptSecrets(CNMessageBase& message, bool confidential, std::string& why)
{
    std::vector<std::string*> plain = Find(message);
    if (confidential) {
        if (plain.empty() || ConvertToStoredForm(plain, why))
            return true;
        why = NX_TRANSPORT_PASSWORD_NOT_STORED + why;
        return false;
    }
    std::vector<std::string*> logins = FindLogins(message);
    if (plain.empty() && logins.empty())
        return true;
    why = plain.empty() ? NX_LOGIN_REFUSED : NX_TRANSPORT_PASSWORD_REFUSED;
    // Nothing of what was refused stays readable in the message.
    for (std::string* secret : plain)
        wipe(*secret);
    for (std::string* secret : logins)
        wipe(*secret);
    return false;
}

bool NXTransportPassword::ConvertToStoredForm(const std::vector<std::string*>& passwords, std::string& why)
{
    bool ok = true;
    for (std::string* password : passwords) {
        std::string stored;
        if (ok)
            ok = encrypt(password->c_str() + NX_TRANSPORT_PASSWORD_TAG.size(), stored, why);
        wipe(*password);
        if (ok)
            *password = std::move(stored);
    }
    return ok;
}
