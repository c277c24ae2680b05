#pragma once
// Typed accessors over client-setup messages: one value of a request, of one
// of its client entries or of an entry's components, read or written without
// repeating the chain of presence tests and child fetches at every use.
//
// Rules of the whole family:
// - A getter that fills an output returns 0 when the value was found and
//   written, -1 when it was not (null message, a missing record anywhere on
//   the path, a missing field, and for the getters marked "non-empty" an empty
//   text). On -1 the output is left as it was unless a member says otherwise.
// - Predicates (Is...) answer false in every not-found case; getters that
//   return the value itself return 0 when it is absent; getters of records
//   return a pointer into the message, or null.
// - Reading never creates a record or a list. Writers create exactly the
//   records and lists that are missing on their path and change no other
//   field.
// - Ids (client, user, locale) are the low 32 bits of the stored value,
//   sign-extended into the output type; integers read as bool are true when
//   non-zero.
// - A client entry is addressed by its 0-based position in the request's
//   client list; an absent or empty list, or an index at or beyond its size,
//   addresses nothing. The index forms then return -1 (false) and write
//   nothing.
// - A present but empty list holds no items: the accessors over packages and
//   entries see none, as they would for the same request after a round trip
//   through XML (an empty list writes no element). Where an absent list and
//   an empty one give different results, the member says so.
//
// No state, no logging, no locks; a message is used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class XmlUtils {
public:
    using ClientSetup = NXInstallManager::ClientSetup;
    using ClientsComposition = NXInstallManager::ClientsComposition;
    using Components = NXInstallManager::Components;

    XmlUtils() = delete;

    // ==== Request level ======================================================

    // The client entry at `index`, or null.
    static ClientsComposition* GetClientComposition(ClientSetup* request, std::uint64_t index);

    // requestFlags; 0 when absent.
    static std::int64_t GetRequestFlags(ClientSetup* request);
    // ORs `bits` into requestFlags (stores them when absent). The flags are
    // kept as a 32-bit value. 0; -1 for a null request.
    static int UpdateRequestFlags(ClientSetup* request, int bits);
    static bool IsBuiltinCertUsed(ClientSetup* request);      // REQUEST_FLAG_BUILTIN_CERT
    static bool IsClientInstallRequest(ClientSetup* request); // REQUEST_FLAG_CLIENT_INSTALL
    static bool IsAsyncRequest(ClientSetup* request);         // REQUEST_FLAG_ASYNC
    static bool IsAutoRegisteredClient(ClientSetup* request); // REQUEST_FLAG_AUTO_REGISTERED_CLIENT

    // requestType; 0 (a pre-declare request) when absent.
    static int GetRequestType(ClientSetup* request);
    static int GetOperationType(ClientSetup* request, NXInstallManager::KELOperationType& type);
    static int GetlocaleID(ClientSetup* request, unsigned long& localeId);
    static int GetUserID(ClientSetup* request, unsigned long& userId); // user.userId
    // jobId and subscriptionId; 0 when absent.
    static std::int64_t GetJobId(ClientSetup* request);
    static std::int64_t GetSubcriptionID(ClientSetup* request);
    static int GetRemoteClient(ClientSetup* request, bool& remote);
    static int GetXMLRequestID(ClientSetup* request, int& id);

    // ---- Login of the requester
    static NXInstallManager::ClientAuthentication* GetClientAuthentication(ClientSetup* request);
    // The account of clientAuthentication.userAccount: "DOMAIN\user" when a
    // domain is given, else the user name; the password is the stored form
    // the message carries (empty when none). -1, outputs untouched, when
    // there is no account or its user name is absent or empty.
    static int GetUserAccountToLogin(ClientSetup* request, std::string& account, std::string& password);
    // Stores the user name and, when given, the password (its stored form)
    // into clientAuthentication.userAccount; the domain and the other fields
    // stay. -1 for a null request or user name.
    static int SetUserAccountToLogin(ClientSetup* request, const char* userName, const char* password);

    // ---- Installer options
    static int IsUserAuthenticationRequested(ClientSetup* request, bool& requested);
    static int GetUpgradeMode(ClientSetup* request, bool& upgrade);
    static int GetRestoreOnlyAgentsMode(ClientSetup* request, bool& restoreOnly);
    // Copies the text when present; 0 only when it is non-empty.
    static int GetRolesManagerProperties(ClientSetup* request, std::string& properties);
    // Writes installOptions.firewallConfig: each proxy name when given (an
    // empty text too), the port when non-zero, the blob when non-empty.
    // -1 for a null request or when none of the three texts is given.
    static int SetFirewallInstall(ClientSetup* request, const char* proxyClientName, const char* proxyHostName,
                                  int proxyPort, const char* configBlob);
    // Copies firewallConfig.configBlock when present; 0 only when it is non-empty.
    static int GetiFirewallConfigBlock(ClientSetup* request, std::string& block);

    // organization.authcode, copied when present. 0 whether or not it is
    // there; -1 only for a null request.
    static int GetOrganizationAuthcode(ClientSetup* request, std::string& authcode);

    // ---- The central server's information (hubnodeInfo)
    static int GetHNHostName(ClientSetup* request, std::string& hostName);     // non-empty
    static int GetHNClientName(ClientSetup* request, std::string& clientName); // non-empty
    // The next three copy the text when present; 0 only when it is non-empty.
    static int GetHNGUID(ClientSetup* request, std::string& guid);
    static int GetConnectionUrl(ClientSetup* request, std::string& url);
    static int GetiNetworkGateway(ClientSetup* request, std::string& gateway);
    static int GetHNID(ClientSetup* request, int& orbisId);
    static int GetHNType(ClientSetup* request, int& entityType);

    // ---- Overall result of a response
    // The request-level error code, else the first entry's; -1 when neither
    // is there (so a stored -1 and "none" look alike).
    static std::int64_t GetResponseErrorCode(ClientSetup* request);
    // Code and text (empty when absent) of the request-level error record
    // when there is one, else of the first entry's. -1 when the chosen record
    // has no code: a request-level record without a code does not fall back
    // to the first entry.
    static int GetResponseInfo(ClientSetup* request, unsigned long& code, std::string& text);
    // Sets the request-level and the first entry's error codes to 0 where
    // present; texts and levels stay. 0; -1 for a null request.
    static int ClearKELError(ClientSetup* request);

    // ---- First client entry
    // When REQUEST_FLAG_CLIENT_NAMES_UPDATED is set and the first entry has a
    // non-empty client name: writes it and returns 1. Otherwise 0.
    static int GetUpdatedClientNames(ClientSetup* request, std::string& clientName);
    // Number of packages of the first entry (0 for an empty list); -1 when
    // the entry, its components or its package list is absent.
    static int GetComponentCount(ClientSetup* request, int& count);
    // roles.networkProxy present and non-zero: writes true, 0. Otherwise -1
    // (false is never written).
    static int GetNetworkProxyRole(ClientSetup* request, bool& proxy);
    static int GetActivateClientDetails(ClientSetup* request, std::string& details); // also an empty text
    static int GetCustomRolesProp(ClientSetup* request, std::string& roles);         // non-empty
    static int GetVMInstanceID(ClientSetup* request, unsigned int& instanceId);

    // ==== One client entry ===================================================
    // Entry forms take the entry; index forms take the request and the
    // entry's position.

    // clientInfo.client.clientEntity, or null.
    static NxEntities::ClientEntity* GetClientEntity(ClientsComposition* entry);
    static int GetClientID(ClientsComposition* entry, unsigned long& clientId);
    static int GetClientID(ClientSetup* request, std::uint64_t index, unsigned long& clientId);
    static int GetClientName(ClientsComposition* entry, std::string& name); // non-empty
    static int GetClientName(ClientSetup* request, std::uint64_t index, std::string& name);
    static int GetClientHostName(ClientsComposition* entry, std::string& hostName); // non-empty
    static int GetClientHostName(ClientSetup* request, std::uint64_t index, std::string& hostName);
    // The client entity's GUID, copied when present; 0 only when non-empty.
    static int GetClientGUID(ClientSetup* request, std::uint64_t index, std::string& guid);
    static int GetClientGUID(App::Client* client, std::string& guid);
    static int GetSourceClientForClient(ClientSetup* request, std::uint64_t index, std::string& source); // non-empty
    static int GetClientOperationType(ClientsComposition* entry, NXInstallManager::KELOperationType& type);
    static int GetClientOperationType(ClientSetup* request, std::uint64_t index,
                                      NXInstallManager::KELOperationType& type);
    // The client's password in its stored form, copied when present (also empty).
    static int GetClientPassword(ClientsComposition* entry, std::string& password);
    static int GetClientPassword(ClientSetup* request, std::uint64_t index, std::string& password);
    static int GetClientPassword(App::Client* client, std::string& password);
    // The entry form writes 0 first, then the port when present.
    static int GetClientNXDPort(ClientsComposition* entry, int& port);
    static int GetClientNXDPort(ClientSetup* request, std::uint64_t index, int& port);
    // Needs the client's osInfo; writes both texts, each empty when absent.
    static int GetClientOS(ClientSetup* request, std::uint64_t index, std::string& osType, std::string& osSubType);
    static int GetClientReleaseString(ClientSetup* request, std::uint64_t index, std::string& release); // non-empty

    // The entry's error record: needs its code; writes the code, and the text
    // only when present.
    static int GetClientStatus(ClientsComposition* entry, unsigned long& code, std::string& text);
    static int GetClientStatus(ClientSetup* request, std::uint64_t index, unsigned long& code, std::string& text);
    // The same, under the name of the push-install job status.
    static int GetPushJobStatus(ClientsComposition* entry, unsigned long& code, std::string& text);
    static int GetPushJobStatus(ClientSetup* request, std::uint64_t index, unsigned long& code, std::string& text);

    static int GetApplianceClient(ClientsComposition* entry, bool& appliance);
    // clientInfo.clientProps.virtualDiscovered present and non-zero.
    static bool IsVirtualDiscoveredClient(ClientsComposition* entry);
    static bool IsVirtualDiscoveredClient(ClientSetup* request, std::uint64_t index);
    // userActivation.userCentricClient: its client id (0 when the id is
    // absent), or the record itself.
    static int GetUserCentricClient(ClientSetup* request, std::uint64_t index, unsigned long& clientId);
    static int GetReassociateLaptop(ClientSetup* request, std::uint64_t index, NxEntities::ClientEntity*& laptop);
    // roles.laptopBackup, else components.fileSystem.laptopBackup, present
    // and non-zero: writes true, 0. Otherwise -1 (false is never written).
    static int GetLaptopBackupRole(ClientsComposition* entry, bool& laptop);
    static int GetLaptopBackupRole(ClientSetup* request, std::uint64_t index, bool& laptop);
    // -1 when the record or its type is absent; writes the type; -1 when the
    // path is absent (the type stays written); writes the path; 0.
    static int GetSharedInstallLocation(ClientsComposition* entry, NXInstallManager::SILType& type, std::string& path);
    // -1 when the entry has no failover server. Copies the instance name and
    // the linked client name, each when present, writes active (false when
    // absent); 0.
    static int GetFailoverHN(ClientsComposition* entry, std::string& instance, std::string& linkedClientName,
                             bool& active);
    static int GetFailoverHN(ClientSetup* request, std::uint64_t index, std::string& instance,
                             std::string& linkedClientName, bool& active);
    // Appends the non-empty client names of clientInfo.physicalClients to
    // `names` (not cleared first). -1 when the list is absent or empty, else
    // 0 exactly when `names` is non-empty afterwards.
    static int GetPMAssociated(ClientsComposition* entry, std::vector<std::string>& names);
    static int GetPMAssociated(ClientSetup* request, std::uint64_t index, std::vector<std::string>& names);
    // Name of the first group of clientInfo.clientGroups.
    static int GetClientGroup(ClientsComposition* entry, std::string& group);
    static int GetClientGroup(ClientSetup* request, std::uint64_t index, std::string& group);
    // Appends a group of that name to clientInfo.clientGroups. -1 for a null
    // entry or name.
    static int SetClientGroup(ClientsComposition* entry, const char* group);

    // ---- Service-pack level (patchInformation)
    static int GetClientSPVersion(ClientsComposition* entry, std::string& spVersion); // also an empty text
    static int GetClientSPVersion(ClientSetup* request, std::uint64_t index, std::string& spVersion);
    // Writes every output (absent texts empty, absent numbers 0); -1 when
    // the entry has no patch information.
    static int GetClientSPFullVersion(ClientsComposition* entry, std::string& spVersion, int& spNumber,
                                      std::string& fullVersion, int& part1, int& part2, int& part3);
    static int GetClientSPFullVersion(ClientSetup* request, std::uint64_t index, std::string& spVersion, int& spNumber,
                                      std::string& fullVersion, int& part1, int& part2, int& part3);
    static int GetPatchInformation(ClientsComposition* entry, NXInstallManager::PatchInformation*& patch);

    // ==== Components and packages ============================================

    static Components* GetComponents(ClientsComposition* entry);
    // The message's own list of PackageInformation; -1 when components or
    // the package list is absent (an empty list gives 0).
    static int GetPackageList(ClientsComposition* entry, CNMessageList*& packages);
    static int GetPackageList(ClientSetup* request, std::uint64_t index, CNMessageList*& packages);
    // Appends every package id above 0 (an absent id counts as 0) to `ids`
    // (not cleared first); -1 when the list is absent.
    static int GetPackageList(ClientSetup* request, std::uint64_t index, std::vector<int>& ids);
    // Whether a database package (802 to 899, and 24 when asked) is listed.
    static bool IsDBPackageSelected(ClientSetup* request, std::uint64_t index, bool includeId24);
    // Writes false first; then true exactly when the entry has packages and
    // every one carries fullUse 0. -1 when the package list is absent.
    static int IsRestoreOnlyClient(ClientSetup* request, std::uint64_t index, bool& restoreOnly);

    // commonInfo.storagePolicy.name: needs the policy record, an absent name
    // reads as an empty text.
    static int GetStoragePolicy(Components* components, std::string& policy);
    static int GetStoragePolicy(ClientsComposition* entry, std::string& policy);
    static int GetStoragePolicy(ClientSetup* request, std::uint64_t index, std::string& policy);
    // fileSystem.subclientPolicy.name: needs the name present.
    static int GetSubclientPolicy(Components* components, std::string& policy);
    static int GetSubclientPolicy(ClientsComposition* entry, std::string& policy);
    static int GetSubclientPolicy(ClientSetup* request, std::uint64_t index, std::string& policy);
    // Store the name, creating components and the records below where absent.
    // -1 for a null entry or name.
    static int SetStoragePolicy(ClientsComposition* entry, const char* policy);
    static int SetSubclientPolicy(ClientsComposition* entry, const char* policy);
    // commonInfo.plan: needs the plan record; writes its id (0 when absent)
    // and its name (empty when absent).
    static int GetSubclientPlan(Components* components, int& planId, std::string& planName);
    static int GetSubclientPlan(ClientsComposition* entry, int& planId, std::string& planName);
    static int GetHubnodeMetricsReportingFlag(Components* components, bool& reporting);
    // Copies each survey site that is present; -1 when the survey record is
    // absent or carries neither site.
    static int GetHubnodeSurveyURLs(Components* components, std::string& downloadSite, std::string& uploadSite);
};
