#include "platform/net/NXTransportPassword.h"

#include <openssl/crypto.h>

#include "platform/message/CNMessageBase.h"
#include "platform/security/NXPassword.h"

namespace {

void wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void collect(CNMessageBase& message, std::vector<bstring*>& found)
{
    const CNClassDef& cls = message.messageClass();
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        switch (field.kind) {
        case CNFieldKind::Password:
            if (message.isSet(key)) {
                bstring& password = message.getpstringobjectByRef(key);
                if (NXTransportPassword::IsTransportForm(password))
                    found.push_back(&password);
            }
            break;
        case CNFieldKind::Record:
            if (CNMessageBase* child = message.getObjectAccessor(key, false))
                collect(*child, found);
            break;
        case CNFieldKind::RecordList:
            if (CNMessageList* list = message.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    collect(item, found);
            break;
        default:
            break;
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

std::vector<bstring*> NXTransportPassword::Find(CNMessageBase& message)
{
    std::vector<bstring*> found;
    collect(message, found);
    return found;
}

bool NXTransportPassword::ConvertToStoredForm(const std::vector<bstring*>& passwords, std::string& why)
{
    bool ok = true;
    for (bstring* password : passwords) {
        std::string stored;
        if (ok)
            ok = encrypt(password->c_str() + NX_TRANSPORT_PASSWORD_TAG.size(), stored, why);
        wipe(password->str());
        if (ok)
            *password = stored;
    }
    return ok;
}
