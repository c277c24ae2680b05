// The failure an answer reports, as one line for a person: its error and the
// first failing client entry with its client.
#include "platform/message/NXAnswerError.h"

#include <cstdio>

#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::KELError;

// Cuts at the first CR or LF. Without one, find_first_of gives npos and substr keeps the whole
// text; a text that begins with a line break comes out empty.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

const CNMessageBase* NXAnswerEntryClientEntity(const CNMessageBase& entry)
{
    const CNMessageBase* info = entry.getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo);
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    return client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
}

std::string NXAnswerEntryClientName(const CNMessageBase& entry)
{
    const CNMessageBase* entity = NXAnswerEntryClientEntity(entry);
    return entity ? entity->getstring(NxEntities::ClientEntity::clientName) : std::string();
}

NXAnswerError NXAnswerErrorOf(const CNMessageBase& answer, CNFieldKey errorField)
{
    NXAnswerError result;
    const CNMessageBase* error = answer.getObjectAccessor(errorField);
    // An answer without the error element leaves the defaults, so it reads as not failed.
    if (!error)
        return result;
    result.hasCode = error->isSet(KELError::errorCode);
    result.code = result.hasCode ? error->getint64(KELError::errorCode) : 0;
    result.failed = !result.hasCode || result.code != 0;
    result.text = firstLine(error->getstring(KELError::errorString));
    // The entries are searched only for a failed ClientSetup answer, since the keys used below
    // belong to that class.
    if (!result.failed || answer.getTagID() != NXInstallManager::ClientSetup::classId)
        return result;
    if (const CNMessageList* clients = answer.getlistobject(NXInstallManager::ClientSetup::clients)) {
        for (std::size_t n = 0; n < clients->size(); ++n) {
            const CNMessageBase* entryError =
                (*clients)[n].getObjectAccessor(NXInstallManager::ClientsComposition::error);
            if (!entryError || entryError->getint64(KELError::errorCode) == 0)
                continue;
            const std::string text = firstLine(entryError->getstring(KELError::errorString));
            // A failing entry without text is passed over so that a later one can give the reason.
            // If none does, the request's text stays, with client empty and clientCode 0.
            if (text.empty())
                continue;
            // Text, client and clientCode come from the same entry, while code stays the
            // request's.
            result.text = text;
            result.client = NXAnswerEntryClientName((*clients)[n]);
            result.clientCode = entryError->getint64(KELError::errorCode);
            break;
        }
    }
    return result;
}

std::string NXAnswerCodeText(long long code)
{
    if (code < 0)
        return std::to_string(code);
    char text[32];
    // The longest result is "0x", 16 digits and the terminator, 19 bytes; code 26 gives "0x1a".
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(code));
    return text;
}

std::string NXAnswerCodesOf(long long code, const std::string& text)
{
    std::string codes = "error " + NXAnswerCodeText(code);
    if (code <= 0)
        return codes;
    const unsigned long textId = EvFindLocTextId(text, static_cast<unsigned long>(code));
    // An id of 0, or one equal to the code, adds nothing; code 16 with id 32 gives "error 0x10,
    // text 0x20".
    if (textId != 0 && textId != static_cast<unsigned long>(code))
        codes += ", text " + NXAnswerCodeText(static_cast<long long>(textId));
    return codes;
}

std::string NXAnswerErrorReason(const NXAnswerError& error)
{
    // An entry without a client name is still told from the request by its clientCode, which
    // NXAnswerErrorOf takes only when it is not 0.
    if (error.text.empty() || (error.client.empty() && error.clientCode == 0))
        return error.text;
    return (error.client.empty() ? std::string("a client entry") : "client " + error.client) + ": " + error.text +
           " (" + NXAnswerCodesOf(error.clientCode, error.text) + ")";
}
