#pragma once
// The intake's side of the exported entry points that the host calls besides
// the request pipeline (the network message loop, file uploads, the generic
// request skeleton, install permission, server queries and the host's
// start-up work, declared in include/NXInstallManagerApi.h): the results of
// the server queries and their answer functions.
#include <cstdint>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

// Results of ProcessServerQueryRequestOnHN.
inline constexpr int NX_QUERY_ANSWERED = 0;
inline constexpr int NX_QUERY_NOT_PROCESSED = 246;
inline constexpr int NX_QUERY_FAILED = 255;

// ---- Answer functions of the server queries ---------------------------------
// Each returns 0 for success, otherwise the code of the call that failed.
int GetOSInfo(unsigned long clientId, NXInstallManager::KelOSType& osType);
int GetClientJobStatus(const char* clientName, unsigned long clientId, unsigned long appType, bool& running);
int IsJobRunningForClient(const char* clientName, unsigned long clientId, unsigned long appType, bool& running);
int IsClientFreshlyInstalledOnOrBeforeRelease(unsigned long clientId, unsigned long releaseId,
                                              NXInstallManager::KelServerQueryResponse* response);
int GetHNVersion(std::string& version);
int GetHNCustomerDBMode(bool& customerDBMode);
int GetHNInstallLocation(std::string& location);
int disableAssocLibraryForCustMA(unsigned long clientId);
