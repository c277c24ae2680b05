#pragma once
// The steps shared by the handlers of packages whose agent runs under a
// service account carried in the package's node (directory service, network
// file system, groupware, directory tree): the node's account, the defaults
// of a request that is not the installer's, the application type a read
// back needs, and the account written into a response.
//
// The password is kept in its stored form from the request to the database
// and back, and never logged; a response gets it only when the requester is
// admitted for the client.
#include <string>

#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;
class NXKelLog;

// The account of the node that `field` of `components` holds, or null when
// the node or its account is absent (nothing is created). With `create` both
// are created when absent.
template <class Node>
Common::UserPassword* NXAgentAccountOf(NXInstallManager::Components* components, CNFieldKey field, bool create)
{
    if (!components || (!create && !components->isSet(field)))
        return nullptr;
    Node* node = components->getObjectAccessor<Node>(field, create);
    if (!node || (!create && !node->isSet(Node::userAccount)))
        return nullptr;
    return node->template getObjectAccessor<Common::UserPassword>(Node::userAccount, create);
}

// Gives the account's user name and password the empty string where they
// are unset (the defaults of a console request for a new client).
void NXFillAgentAccountDefaults(Common::UserPassword* account);

// The application type of `packageId` configured on `clientId`, for a read
// back that runs without the install's resolution: `appType` is left as it
// is when it is set already; false when it cannot be read or the package is
// not configured on the client.
bool NXResolveConfiguredAppType(DBtran* tran, unsigned long clientId, int packageId, int& appType, NXKelLog& log);

// Writes a stored account into a response's account node: user name,
// domain (when given), and the stored password only when `withPassword`
// (else an empty one).
void NXWriteAgentAccount(Common::UserPassword& account, const std::string& user, const std::string* domain,
                         const std::string& storedPassword, bool withPassword);
