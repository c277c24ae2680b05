#pragma once
// What the reconfigure, the upgrade and the bulk upgrade of de-configured
// clients share: running a request they built through the pipeline, and
// reading the client and the codes of its answer.
#include <memory>
#include <string>

#include "foundation/NXInstallLog.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class DBtran;

namespace nxupgrade {

// The message classes the reconfigure and upgrade code works with, named
// short in every file that uses this namespace.
using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;

// The client's installation instance as recorded, or the default one.
std::string instanceFor(int clientId, DBtran* tran, NXKelLog& log, const char* function);
// The client record of the first entry, created when absent.
App::Client* firstClient(NXInstallManager::ClientSetup& request);
// The client entity of one entry, or null.
const CNMessageBase* entryEntity(const CNMessageBase& entry);
// The request-level code of a pipeline answer (-1 without an answer).
long answerCode(const CNMessageBase* answer);
// The error code of one entry (0 when it carries none).
long entryCode(const CNMessageBase& entry);
// The error text of one entry (empty when it carries none).
std::string entryText(const CNMessageBase& entry);
// One run through the pipeline. `answer` receives the pipeline's answer (a
// ClientSetup, or null). The result is the call's own when it is not 0,
// else 0; the caller reads the answer's codes.
int run(NXInstallManager::ClientSetup& request, std::unique_ptr<NXInstallManager::ClientSetup>& answer);
// The next request made from an answer.
std::unique_ptr<NXInstallManager::ClientSetup> fromAnswer(const NXInstallManager::ClientSetup& answer);
// The identity of an entry for the log: "id/name".
std::string describe(const CNMessageBase& entry);

} // namespace nxupgrade
