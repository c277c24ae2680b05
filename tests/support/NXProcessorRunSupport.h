#pragma once
// A request processor over a request, for the tests of its operations: the
// processor is set to the request's operation type, and the response it
// made is freed with it (once, also when it is the request itself).
#include <memory>
#include <string>
#include <vector>

#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/message/NXInstallManagerMessages.h"

namespace nxprocessortest {

struct Run {
    std::unique_ptr<NXInstallManager::ClientSetup> request;
    std::unique_ptr<NXInstallManagerClientProcessor> processor;
    // A response whose list was written as text, read back (entries()).
    std::unique_ptr<NXInstallManager::ClientSetup> readBack;

    explicit Run(std::unique_ptr<NXInstallManager::ClientSetup> r) : request(std::move(r))
    {
        processor = std::make_unique<NXInstallManagerClientProcessor>(request.get(), nullptr, "NxInstallMgr");
        processor->SetOperationType(static_cast<NXInstallManager::KELOperationType>(
            request->getint64(NXInstallManager::ClientSetup::operationType)));
    }
    ~Run()
    {
        NXInstallManager::ClientSetup* taken = processor->GetResponseData();
        processor.reset();
        if (taken != request.get())
            delete taken;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    NXInstallManager::ClientSetup* response() { return processor->GetResponseData(); }
    // The response's client entries, in order: those of a list written as
    // text (a client list) as its text reads back.
    std::vector<NXInstallManager::ClientsComposition*> entries()
    {
        NXInstallManager::ClientSetup* from = response();
        const CNMessageList* held = from->getlistobject(NXInstallManager::ClientSetup::clients);
        if (held && held->isWritten()) {
            std::string xml;
            from->serialize(xml);
            readBack = std::make_unique<NXInstallManager::ClientSetup>();
            readBack->unserialize(xml, CNOwnTextDecodeOptions(xml.size()));
            from = readBack.get();
        }
        std::vector<NXInstallManager::ClientsComposition*> out;
        if (CNMessageList* list = from->getlistobject(NXInstallManager::ClientSetup::clients, false))
            for (std::size_t i = 0; i < list->size(); ++i)
                out.push_back(&list->item<NXInstallManager::ClientsComposition>(i));
        return out;
    }
    // The error code of a response entry (0 when it has no error element).
    long long entryCode(std::size_t i)
    {
        const auto* error = static_cast<const NXInstallManager::KELError*>(
            entries().at(i)->getObjectAccessor(NXInstallManager::ClientsComposition::error));
        return error ? error->getint64(NXInstallManager::KELError::errorCode) : 0;
    }
    // The request-level error code; -2 when the response has none.
    long long topCode()
    {
        using NXInstallManager::KELError;
        const auto* error =
            static_cast<const KELError*>(response()->getObjectAccessor(NXInstallManager::ClientSetup::error));
        return error && error->isSet(KELError::errorCode) ? error->getint64(KELError::errorCode) : -2;
    }
    std::string dump()
    {
        std::string xml;
        response()->serialize(xml);
        return xml;
    }
};

} // namespace nxprocessortest
