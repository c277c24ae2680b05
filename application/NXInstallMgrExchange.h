#pragma once
// Settings of the Exchange agents moved between the request nodes and the
// agents' instances and subclients. Every call works in the caller's
// transaction and never ends it.
#include <string>

#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

class ApplicationId;
class DBtran;
class NXCache;

// A setting of an Exchange agent (an account value, the default content)
// was refused.
inline constexpr int NX_ERR_EXCHANGE_SETTING = 0x40000d2;

// Stores the server name and the service account (see JoinStoredAccount) on
// the instance of the application id, then gives every subclient of its
// backup set the backup level 4 (`levelFlag`) or 2. The account's password
// is taken in its stored form; without an account node the user name is
// empty and the password a one-character placeholder, stored encrypted as
// every password is. 0; -1 for a missing application id, server node or
// subclient; NX_ERR_EXCHANGE_SETTING for a refused value; or the error of the
// subclient listing or of a backup-level update (the first one met).
int SetExchangeDBProperties(int appTypeId, ApplicationId* applicationId, NXInstallManager::KELServerInfo* serverInfo,
                            Common::UserPassword* account, bool levelFlag, DBtran* tran);

// Server name, stored account and stored password of the default instance of
// the agent on the client; a value that cannot be read leaves its output as
// it was. 0, or the error of finding the default instance.
int GetExchangeDBServerInfo(unsigned long clientId, unsigned long appTypeId, std::string& serverName,
                            std::string& userName, std::string& password, DBtran* tran);

// Fills the nodes that are given: the server name, the account (domain and
// user split from the stored account) and whether the default subclient has
// backup level 4. The account's password (stored form) is filled only when
// the requester is admitted for the client (IsRequesterAdmittedForClient),
// else it is empty. 0, or the error of GetExchangeDBServerInfo.
int GetExchangeDBProperties(unsigned long clientId, unsigned long appTypeId,
                            NXInstallManager::KELServerInfo* serverInfo, Common::UserPassword* account, bool* levelFlag,
                            DBtran* tran, NXCache* cache);

// Fills the nodes of a mailbox agent that are given: the agent's version and
// server name, the profile and mailbox names, the account (its password as
// above). A value that cannot be read is empty (version 0). 0, or -1 when
// the agent has no default instance (the nodes are left untouched).
int GetExchangeMBProperties(unsigned long clientId, unsigned long appTypeId,
                            NXInstallManager::KELServerInfo* serverInfo, NXInstallManager::ExchangeProfile* profile,
                            Common::UserPassword* account, DBtran* tran, NXCache* cache);

// Gives the subclient of a public-folder style agent its default content,
// the path "\MB". 0; -1 for a missing application id or subclient;
// NX_ERR_EXCHANGE_SETTING when the content cannot be added.
int SetDefaultSubClientContentForExPublicFolder(ApplicationId* applicationId, DBtran* tran);
