#pragma once
// What every package handler shares beyond the application object it
// derives from: finding its own node in the client entry's Components,
// reporting a refusal or failure by message id into the request cache, and
// the warning of a package whose node did not pass validation.
//
// A handler keeps the Components node it was built with and a pointer to its
// own package node; both belong to the request or the response, which
// outlive the handler. Handlers only read their node through these helpers:
// the presence test comes first, so reading never creates a node that the
// request did not carry.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "foundation/NxInstallMgrCache.h"
#include "platform/log/EvLocText.h"
#include "platform/message/NXInstallManagerMessages.h"

class NXInstallManagerApplication;
class NXKelLog;

// Levels of a message recorded for the client entry.
enum NXPackageMessageLevel : int {
    NX_PACKAGE_MSG_WARNING = 1,
    NX_PACKAGE_MSG_ERROR = 2,
};

// Message id of the warning that a package's settings were not applied
// because its node did not pass validation (logged, never recorded).
inline constexpr long long NX_PACKAGE_MSG_NOT_VALIDATED = 0x40002EF;

// The package node in `field` of `components` as its class. Without `create`
// an absent node gives null and nothing is added; with it the node is
// created empty when absent (for the defaults of Fill and for the response
// of a retrieval).
template <class Node>
Node* NXPackageNode(NXInstallManager::Components* components, CNFieldKey field, bool create)
{
    if (!components || (!create && !components->isSet(field)))
        return nullptr;
    return components->getObjectAccessor<Node>(field, create);
}

// Looks up the text of `messageId` in the request's locale with `args`, into
// `buffer` (of `size` bytes, cleared first), and records it as the client
// entry's error at `level`. When the lookup writes no text the buffer gets
// "Message 0x<id>", so that the recorded error always names its id.
template <class... Args>
void NXReportPackageMessage(NXCache* cache, char* buffer, std::size_t size, long long messageId, int level,
                            const Args&... args);

// As NXReportPackageMessage, with the text of `textId` recorded under the
// code `messageId`: a refusal that has a text of its own for a case (a name
// the request does not give) keeps the code of its kind.
template <class... Args>
void NXReportPackageText(NXCache* cache, char* buffer, std::size_t size, long long messageId, long long textId,
                         int level, const Args&... args)
{
    if (!cache || !buffer || size == 0)
        return;
    std::memset(buffer, 0, size);
    const int rc = EvGetLocText(static_cast<unsigned long>(textId), buffer, size,
                                static_cast<unsigned long>(cache->GetLocaleID()), args...);
    if (rc == EV_LOCTEXT_BAD_BUFFER || buffer[0] == '\0')
        std::snprintf(buffer, size, "Message 0x%llx", static_cast<unsigned long long>(textId));
    cache->SetClientError(messageId, buffer, level);
}

template <class... Args>
void NXReportPackageMessage(NXCache* cache, char* buffer, std::size_t size, long long messageId, int level,
                            const Args&... args)
{
    NXReportPackageText(cache, buffer, size, messageId, messageId, level, args...);
}

// The test of an install step that writes settings taken from the package
// node: true when the package did not pass validation, in which case the
// warning NX_PACKAGE_MSG_NOT_VALIDATED (with the component name) has been
// reported and the step is to write nothing and report success.
bool NXSkipUnvalidatedPackage(NXInstallManagerApplication& object, NXCache* cache, NXKelLog& log, char* buffer,
                              std::size_t size);
