#pragma once
// Survey settings of the Hubnode, the index cache of a MediaAgent, the
// firewall data of a target domain and the index-server hook.
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;

// Global parameters of the private survey settings.
inline constexpr const char* NX_GP_SURVEY_PRIVATE_ENABLED = "HubnodeSurveyPrivateEnabled";
inline constexpr const char* NX_GP_SURVEY_PRIVATE_DOWNLOAD_SITE = "HubnodeSurveyPrivateDownloadsite";
inline constexpr const char* NX_GP_SURVEY_PRIVATE_UPLOAD_SITE = "HubnodeSurveyPrivateUploadsite";

// Error of GetMAConfiguration: the index-cache settings cannot be read.
inline constexpr int NX_ERR_MA_INDEX_CACHE = 0x40001eb;

// Saves the survey sites of the components as global parameters: the
// enabled flag (1) when it was never set, each site when the request carries
// one and the parameter is missing or empty. From a remote peer the sites are
// written only for a user identified for this request (`cache`) who may
// manage the Hubnode; otherwise nothing is written, which is logged, and the
// result is still true. False only when the components carry no survey
// settings; failed writes are logged.
bool setHubnodeSurveyProperties(NXInstallManager::Components* components, DBtran* tran, NXCache* cache);

// Fills the MediaAgent node with the index-cache path and the account that
// reaches it. The account's password (stored form) is filled only when the
// requester is admitted for the MediaAgent (IsRequesterAdmittedForClient);
// it is never logged. 0, or NX_ERR_MA_INDEX_CACHE when the settings cannot
// be read.
int GetMAConfiguration(unsigned long clientId, NXInstallManager::MediaAgent* mediaAgent, DBtran* tran, NXCache* cache);

// Completes a request for another domain from that domain's registered
// connection row (APP_OrbisInfo): with `setTargetHubnode` names its Hubnode
// in the request and, for a request not from a remote peer, sets the user to
// the administrator (id 1); a request from a remote peer is sent on without
// any user id. A request without firewall block gets the domain's firewall
// settings. 1 when the row was read and the request carries a firewall block
// afterwards, else 0 (also when the request already has a block and
// `setTargetHubnode` is false: nothing is done).
int UpdateFWInfoForTargetHN(NXInstallManager::ClientSetup* request, int targetOrbisId, bool setTargetHubnode);

// Hook for the handlers whose index server may need de-configuration: there
// is nothing to do; true.
bool DeconfigureIndexServerIfRequired(unsigned long clientId, DBtran* tran);
