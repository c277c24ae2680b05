#pragma once
// Validators and fillers of the server, account and path nodes that package
// handlers carry, the cloud name of the common component information, the
// stored form of an account, and whether a requester may be given a
// client's stored secrets.
#include <string>

#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

class NXCache;

// The one account text an instance keeps: "domain/user" with a domain, else
// the user name alone (also when the domain is empty).
std::string JoinStoredAccount(const std::string& domain, const std::string& user);
// Splits a stored account at its first "/": the part before is the domain,
// the rest the user name; a text without "/" is a user name with an empty
// domain.
void SplitStoredAccount(const std::string& stored, std::string& domain, std::string& user);

// Whether the requester of the cache's request may be given the stored
// secrets (service-account passwords) of the client: a call without a
// request (the service's own) and a request built in-process or received on
// the local socket may; a request from a remote peer for the entry's own
// client once the requester was admitted for it (NXCache::
// IsRequesterAdmittedForClient), else only for a user identified for this
// request who may manage the installation on that client. A stated user id
// is no identity.
bool IsRequesterAdmittedForClient(NXCache* cache, unsigned long clientId);

// Validators: log what is missing (at error level) and answer false. The
// bool arguments named `unused` are not read. "Present" means set, also
// with an empty text.
// Server node: a version, and with a version a server name; without a version
// the node is valid only when `versionOptional` (callers pass false).
bool ValidateXmlApplicationServerInfo(NXInstallManager::KELServerInfo* serverInfo, bool unused, bool versionOptional);
// Account node: user name and password present.
bool ValidateXMLApplicationUserPassword(Common::UserPassword* account, bool unused);
// As above, without logging.
bool ValidateXmlUserAccount(Common::UserPassword* account, bool unused);
// Path node: a path, and when an account is given a valid account.
bool ValidateXMLFilePath(App::FilePath* path, bool unused);
// Copies the cloud name of the common component information into
// `cloudName` when it is present; false (output untouched) otherwise.
bool ValidateXmlCloudName(NXInstallManager::Components* components, std::string& cloudName, bool unused);

// Fillers: the fields become present, keeping a value they have.
void FillXmlApplicationServerInfo(NXInstallManager::KELServerInfo* serverInfo);
void FillXmlApplicationUserPassword(Common::UserPassword* account);
// Defaults: the fields are reset to version 0 and empty texts.
void SetDefaultXMLValuesForServerInfo(NXInstallManager::KELServerInfo* serverInfo);
void SetDefaultXMLValuesForUserPassword(Common::UserPassword* account);
