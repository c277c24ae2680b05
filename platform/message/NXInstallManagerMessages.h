#pragma once
// Namespace 8, NXInstallManager: the client-setup request and response and the
// records nested in them, the request flags, request types, KEL operation
// types and error levels.
#include "platform/message/CNMessageBase.h"

#define NX_NSNUM_NXInstallManager 8

// Classes whose fields no code reads yet have no fields: what they carry is
// kept as it was read and written back. The class ids of SQLServerInfo,
// MongoDBInfo, PackagePatchInfo, ThirdPartyCU, ComponentInfo, KELServerInfo,
// ExchangeProfile, MediaAgent, KELApplicationInstance and AddOnComponents,
// and the class numbers of ThirdPartyCU, ComponentInfo,
// KELApplicationInstance and AddOnComponents, are our own choice.
// clang-format off
#define NX_CLASSES_NXInstallManager(X) \
    X(NXInstallManager, ClientSetup,           8,   140485970) \
    X(NXInstallManager, ClientsComposition,    53,  136204962) \
    X(NXInstallManager, Components,            71,  136732470) \
    X(NXInstallManager, PackageInformation,    57,  145317158) \
    X(NXInstallManager, KELError,              3,   135232401) \
    X(NXInstallManager, ClientAuthentication,  17,  136238915) \
    X(NXInstallManager, HubnodeInfo,           64,  136775593) \
    X(NXInstallManager, InstallOptions,        2,   135661567) \
    X(NXInstallManager, OrganizationInfo,      98,  137912038) \
    X(NXInstallManager, ClientGroupList,       42,  138084152) \
    X(NXInstallManager, PatchInformation,      41,  147768292) \
    X(NXInstallManager, ClientRoles,           12,  139852178) \
    X(NXInstallManager, SharedInstallLocation, 91,  135488517) \
    X(NXInstallManager, UserActivationInfo,    94,  136467375) \
    X(NXInstallManager, FailoverHubnodeInfo,   101, 144164098) \
    X(NXInstallManager, FirewallConfig,        33,  139286619) \
    X(NXInstallManager, HubnodeSurveyInfo,     29,  150140569) \
    X(NXInstallManager, CommonInfo,            16,  136068070) \
    X(NXInstallManager, FileSystem,            44,  142353131) \
    X(NXInstallManager, OEMInfo,               0,   137008773) \
    X(NXInstallManager, SQLServerInfo,         37,  149629080) \
    X(NXInstallManager, MongoDBInfo,           22,  136859417) \
    X(NXInstallManager, PackagePatchInfo,      43,  145016573) \
    X(NXInstallManager, ThirdPartyCU,          200, 147102585) \
    X(NXInstallManager, ComponentInfo,         201, 145229582) \
    X(NXInstallManager, RunningJobsCheckInfo,  59,  140751197) \
    X(NXInstallManager, KELServerInfo,         21,  134217749) \
    X(NXInstallManager, ExchangeProfile,       48,  134217776) \
    X(NXInstallManager, ExchangeDBInfo,        20,  134217748) \
    X(NXInstallManager, SRMExchangeInfo,       54,  134217782) \
    X(NXInstallManager, MediaAgent,            52,  134217780) \
    X(NXInstallManager, ContentIndexingEngineInfo, 26, 134217754) \
    /* the Hubnode package (class ids, and the class number of the database node, our own choice) */ \
    X(NXInstallManager, HubnodePackageInfo,    65,  134217793) \
    X(NXInstallManager, HubnodeDatabaseInfo,   207, 145343473) \
    X(NXInstallManager, KELApplicationInstance, 202, 145343463) \
    X(NXInstallManager, AddOnComponents,       203, 145343464) \
    X(NXInstallManager, AvailableContentIndexingClusters, 35, 134217763) \
    /* common information of a client's packages (class ids our own choice) */ \
    X(NXInstallManager, EDCGroups,             204, 145343470) \
    X(NXInstallManager, AvailableWebServers,   205, 145343471) \
    X(NXInstallManager, AvailableFileCacheServers, 206, 145343472) \
    /* auto-registration workflow output (class ids our own choice) */ \
    X(NXInstallManager, WorkflowAutoRegClientOutput,  62, 134217790) \
    X(NXInstallManager, WorkflowAutoRegClientOutputs, 66, 134217794) \
    /* server queries (class number of the request our own choice) */ \
    X(NXInstallManager, KelServerQueryRequest,  67, 142667685) \
    X(NXInstallManager, KelServerQueryResponse, 68, 147110379) \
    /* what a peer presents with a file upload (class number and id our own choice) */ \
    X(NXInstallManager, KelFileUploadRequest,   69, 142667700) \
    /* the agent accounts of account-bearing packages (class ids our own choice; 0x08000001 stays free) */ \
    X(NXInstallManager, ActiveDirectoryInfo,    28, 134217756) \
    X(NXInstallManager, NetWareFSInfo,          30, 134217758) \
    X(NXInstallManager, GroupwiseDBInfo,        50, 134217778) \
    X(NXInstallManager, NovellNDSInfo,          1,  145343474) \
    /* a registry setting pushed to a client (class number and id our own choice) */ \
    X(NXInstallManager, RegistrySetting,        208, 145343480) \
    /* web sites, consoles and services of packages (class ids our own choice) */ \
    X(NXInstallManager, AdminConsoleInfo,       14,  134217742) \
    X(NXInstallManager, WebConsoleInfo,         46,  134217774) \
    X(NXInstallManager, WebSearchClientInfo,    19,  134217747) \
    X(NXInstallManager, WebSearchServerInfo,    75,  134217803) \
    X(NXInstallManager, FileCacheServerInfo,    108, 134217836) \
    X(NXInstallManager, ObjectServerInfo,       24,  134217752) \
    X(NXInstallManager, ClinicalImageArchivingInfo, 96, 134217824) \
    X(NXInstallManager, IndexGatewayInfo,       106, 134217834) \
    X(NXInstallManager, OrbisConsoleInfo,       11,  134217739) \
    X(NXInstallManager, MessageQueueInfo,       93,  134217821) \
    /* what a client moved to another domain presents there (class number and id our own choice) */ \
    X(NXInstallManager, ClientRegistrationInfo, 230, 145343520) \
    /* the file-replication and workstation-backup nodes (class ids our own choice) */ \
    X(NXInstallManager, VLRDriver,              10, 145343500) \
    X(NXInstallManager, WorkStationBackupInfo,  23, 145343501) \
    /* snapshot enablers (class ids our own choice) */ \
    X(NXInstallManager, SnapEngineInfo,         31, 145343505) \
    X(NXInstallManager, SnapVaultEnablerInfo,   51, 145343506) \
    /* database-agent and collaboration packages (class ids our own choice) */ \
    X(NXInstallManager, SQLAgentInfo,           5,  134217733) \
    X(NXInstallManager, SharePointInfo,         47, 134217775) \
    X(NXInstallManager, LotusNotesInfo,         61, 134217789)

// F(number, field id, name, kind, child class, flags)
#define NX_FIELDS_NXInstallManager_ClientSetup(F) \
    F(1,  6840273,  remoteClient,         Int64,      void,                                   0) \
    F(2,  9246313,  requestType,          Int64,      void,                                   0) \
    F(3,  2645995,  user,                 Record,     NxEntities::UserEntity,                 0) \
    F(4,  2510101,  localeId,             Int64,      void,                                   0) \
    F(5,  7981202,  oemId,                Int64,      void,                                   0) \
    F(6,  13200194, releaseId,            Int64,      void,                                   NX_FIELD_ID32) \
    F(7,  4635000,  jobId,                Int64,      void,                                   0) \
    F(8,  2722049,  operationType,        Int64,      void,                                   0) \
    F(9,  943288,   instanceName,         Text,       void,                                   0) \
    F(10, 12549302, hubnodeName,          Text,       void,                                   0) \
    F(11, 9550481,  hubnodeInfo,          Record,     NXInstallManager::HubnodeInfo,          0) \
    F(12, 2021187,  clientAuthentication, Record,     NXInstallManager::ClientAuthentication, 0) \
    F(13, 9138900,  stopOnFailure,        Int64,      void,                                   0) \
    F(14, 15597791, clients,              RecordList, NXInstallManager::ClientsComposition,   0) \
    F(15, 7719704,  clientGroupList,      Record,     NXInstallManager::ClientGroupList,      0) \
    F(16, 15540652, installOptions,       Record,     NXInstallManager::InstallOptions,       0) \
    F(17, 4869432,  requestFlags,         Int64,      void,                                   0) \
    F(18, 7468945,  error,                Record,     NXInstallManager::KELError,             0) \
    F(19, 1206219,  clusterGroupFlag,     Int64,      void,                                   0) \
    F(21, 15708870, organization,         Record,     NXInstallManager::OrganizationInfo,     0) \
    F(22, 7792051,  xmlRequestId,         Int64,      void,                                   0) \
    F(23, 2395896,  subscriptionId,       Int64,      void,                                   0) \
    /* saved requests: the fetch token given out with a saved request (field id our own choice) */ \
    F(24, 7792052,  xmlRequestToken,      Text,       void,                                   NX_FIELD_SECRET)

// Fields 1 and 17 mark the entries that the bulk virtual-machine operation builds.
#define NX_FIELDS_NXInstallManager_ClientsComposition(F) \
    F(1,  2028190,  bulkEntry,                 Int64,      void,                                    0) \
    F(2,  9983766,  clientOperationType,       Int64,      void,                                    0) \
    F(5,  11861813, includeDeconfiguredAgents, Int64,      void,                                    0) \
    F(6,  11219337, overrideClientInfo,        Int64,      void,                                    0) \
    F(7,  16168285, overwriteClusterInfo,      Int64,      void,                                    0) \
    F(11, 11595545, clientInfo,                Record,     App::ClientInfo,                         0) \
    F(12, 5538582,  components,                Record,     NXInstallManager::Components,            0) \
    F(14, 3261846,  componentList,             RecordList, NXInstallManager::ComponentInfo,         0) \
    F(16, 3577085,  error,                     Record,     NXInstallManager::KELError,              0) \
    F(17, 3463023,  bulkEntryMark,             Int64,      void,                                    0) \
    F(18, 7606670,  multiCachePath,            Text,       void,                                    0) \
    F(21, 688068,   patchInformation,          Record,     NXInstallManager::PatchInformation,      0) \
    F(22, 15487410, roles,                     Record,     NXInstallManager::ClientRoles,           0) \
    F(23, 14644043, sharedInstallLocation,     Record,     NXInstallManager::SharedInstallLocation, 0) \
    F(24, 6199183,  userActivation,            Record,     NXInstallManager::UserActivationInfo,    0) \
    F(26, 14323672, applianceClient,           Int64,      void,                                    0) \
    F(27, 12970210, failoverHubnode,           Record,     NXInstallManager::FailoverHubnodeInfo,   0) \
    F(28, 8365547,  thirdPartyUpdates,         RecordList, NXInstallManager::ThirdPartyCU,          0) \
    F(29, 10471947, addOnComponents,           RecordList, NXInstallManager::AddOnComponents,       0) \
    /* the registry settings pushed to the entry's client (field id our own choice) */ \
    F(30, 10471948, registrySettings,          RecordList, NXInstallManager::RegistrySetting,       0)

// The field ids of hubnodePackage, contentIndexingEngine,
// contentIndexingEngine261, mediaAgent and of the other packages' nodes are
// our own choice.
#define NX_FIELDS_NXInstallManager_Components(F) \
    F(1,  3359952,  lastPackage,              Int64,      void,                                        0) \
    F(2,  11611979, packages,                 RecordList, NXInstallManager::PackageInformation,        0) \
    F(3,  9770297,  commonInfo,               Record,     NXInstallManager::CommonInfo,                0) \
    F(4,  5120701,  contentIndexingEngine,    Record,     NXInstallManager::ContentIndexingEngineInfo, 0) \
    F(5,  5120702,  contentIndexingEngine261, Record,     NXInstallManager::ContentIndexingEngineInfo, 0) \
    F(6,  4210879,  hubnodePackage,           Record,     NXInstallManager::HubnodePackageInfo,        0) \
    F(7,  11159243, fileSystem,               Record,     NXInstallManager::FileSystem,                0) \
    F(8,  4210878,  mediaAgent,               Record,     NXInstallManager::MediaAgent,                0) \
    F(9,  4210980,  sqlAgent,                 Record,     NXInstallManager::SQLAgentInfo,              0) \
    F(10, 4210981,  sharePoint,               Record,     NXInstallManager::SharePointInfo,            0) \
    F(12, 4210880,  serverInfo,               Record,     NXInstallManager::KELServerInfo,             0) \
    F(13, 4210881,  exchangeProfile,          Record,     NXInstallManager::ExchangeProfile,           0) \
    F(14, 4210882,  exchangeDB,               Record,     NXInstallManager::ExchangeDBInfo,            0) \
    F(16, 4210883,  srmExchange,              Record,     NXInstallManager::SRMExchangeInfo,           0) \
    F(18, 4210974,  snapVaultEnabler,         Record,     NXInstallManager::SnapVaultEnablerInfo,      0) \
    F(19, 4210890,  activeDirectory,          Record,     NXInstallManager::ActiveDirectoryInfo,       0) \
    F(20, 4210940,  vlrDriver,                Record,     NXInstallManager::VLRDriver,                 0) \
    F(21, 4210982,  lotusNotesDoc,            Record,     NXInstallManager::LotusNotesInfo,            0) \
    F(22, 4210983,  lotusNotesDB,             Record,     NXInstallManager::LotusNotesInfo,            0) \
    F(23, 4210984,  lotusNotesDoc2,           Record,     NXInstallManager::LotusNotesInfo,            0) \
    F(24, 4210941,  workStationBackup,        Record,     NXInstallManager::WorkStationBackupInfo,     0) \
    F(25, 4210891,  netWareFileSystem,        Record,     NXInstallManager::NetWareFSInfo,             0) \
    F(26, 4210892,  novellDirectoryServices,  Record,     NXInstallManager::NovellNDSInfo,             0) \
    F(27, 4210893,  groupwiseDB,              Record,     NXInstallManager::GroupwiseDBInfo,           0) \
    F(28, 4210898,  webSearchClient,          Record,     NXInstallManager::WebSearchClientInfo,       0) \
    F(29, 4210899,  orbisConsole,             Record,     NXInstallManager::OrbisConsoleInfo,          0) \
    F(33, 4210900,  webSearchServer,          Record,     NXInstallManager::WebSearchServerInfo,       0) \
    F(39, 4210901,  objectServer,             Record,     NXInstallManager::ObjectServerInfo,          0) \
    F(42, 4210902,  webConsole,               Record,     NXInstallManager::WebConsoleInfo,            0) \
    F(43, 16553657, hubnodeSurvey,            Record,     NXInstallManager::HubnodeSurveyInfo,         0) \
    F(44, 4210903,  remoteCachePath,          Text,       void,                                        0) \
    F(49, 4210904,  adminConsole,             Record,     NXInstallManager::AdminConsoleInfo,          0) \
    F(52, 4210905,  messageQueue,             Record,     NXInstallManager::MessageQueueInfo,          0) \
    F(53, 4210906,  mongoDB,                  Record,     NXInstallManager::MongoDBInfo,               0) \
    F(54, 4210907,  clinicalImageArchiving,   Record,     NXInstallManager::ClinicalImageArchivingInfo, 0) \
    F(56, 4210908,  indexGateway,             Record,     NXInstallManager::IndexGatewayInfo,          0) \
    F(57, 4210909,  fileCacheServer,          Record,     NXInstallManager::FileCacheServerInfo,       0)

#define NX_FIELDS_NXInstallManager_PackageInformation(F) \
    F(1, 10846936, packageId,       Int64, void, 0) \
    F(2, 5403912,  packageName,     Text,  void, 0) \
    F(3, 2553634,  removePackage,   Int64, void, 0) \
    F(4, 10893623, autoDiscovered,  Int64, void, 0) /* package status: 3 an auto-discovered agent */ \
    F(7, 15105854, osType,          Text,  void, 0) \
    F(8, 5893285,  fullUse,         Int64, void, 0) \
    F(9, 8029732,  presentOnClient, Int64, void, 0)

// What a caller asks of a running-jobs check: checkJobs non-zero asks for a
// check; checkTargets bit 0x2 the MediaAgent the caller names, bit 0x1 the
// Hubnode, neither bit the client. nonClusterMediaAgent: for a MediaAgent
// check, non-zero asks about the MediaAgent alone and 0 about it as a
// cluster; for a client check it goes to the job manager, as does
// includeAllJobs. checkRequested is set by the callers and not read. The
// field names and ids of the last three are our own choice.
#define NX_FIELDS_NXInstallManager_RunningJobsCheckInfo(F) \
    F(1, 9322847,  checkJobs,            Int64, void, 0) \
    F(2, 12009517, nonClusterMediaAgent, Int64, void, 0) \
    F(3, 6011283,  checkRequested,       Int64, void, 0) \
    F(4, 14442891, checkTargets,         Int64, void, 0) \
    F(5, 3349121,  includeAllJobs,       Int64, void, 0)

#define NX_FIELDS_NXInstallManager_KELError(F) \
    F(1, 970741,  errorCode,   Int64, void, 0) \
    F(2, 3481625, errorString, Text,  void, 0) \
    F(3, 7593564, errorLevel,  Int64, void, 0)

#define NX_FIELDS_NXInstallManager_ClientAuthentication(F) \
    F(2, 13392265, authenticationEnabled, Int64,  void,                 0) \
    F(3, 8964674,  providerFlag1,         Int64,  void,                 0) \
    F(4, 12887634, providerFlag2,         Int64,  void,                 0) \
    F(5, 799468,   providerId,            Int64,  void,                 0) \
    F(6, 9619385,  providerInfo,          Text,   void,                 0) \
    F(7, 7221100,  userAccount,           Record, Common::UserPassword, 0)

// The auto-registration workflow's answer: the target Hubnode's host name,
// the login account, client group, subclient and storage policy. Field ids
// are our own choice.
#define NX_FIELDS_NXInstallManager_WorkflowAutoRegClientOutput(F) \
    F(1, 4102431, outputs, Record, NXInstallManager::WorkflowAutoRegClientOutputs, 0)

#define NX_FIELDS_NXInstallManager_WorkflowAutoRegClientOutputs(F) \
    F(1, 4102432, hubnodeHostName, Text,   void,                 0) \
    F(2, 4102433, userAccount,     Record, Common::UserPassword, 0) \
    F(3, 4102434, clientGroup,     Text,   void,                 0) \
    F(4, 4102435, subclientPolicy, Text,   void,                 0) \
    F(5, 4102436, storagePolicy,   Text,   void,                 0)

#define NX_FIELDS_NXInstallManager_HubnodeInfo(F) \
    F(1, 5243557,  oemInfo,        Record, NXInstallManager::OEMInfo,       0) \
    F(2, 2995384,  version,        Record, App::VersionInfo,                0) \
    F(4, 1980153,  hubnodeClient,  Record, NxEntities::ClientEntity,        0) \
    F(5, 12115711, sqlInfo,        Record, NXInstallManager::SQLServerInfo, 0) \
    F(6, 10353760, documentDbInfo, Record, NXInstallManager::MongoDBInfo,   0) \
    F(7, 6878641,  connectionUrl,  Text,   void,                            0) \
    F(8, 3036214,  networkGateway, Text,   void,                            0)

#define NX_FIELDS_NXInstallManager_InstallOptions(F) \
    F(12, 711135,   upgradeMode,                 Int64,  void,                             0) \
    F(34, 1052168,  restoreOnlyAgentsMode,       Int64,  void,                             0) \
    F(38, 12230779, firewallConfig,              Record, NXInstallManager::FirewallConfig, 0) \
    F(56, 13271902, activateUser,                Int64,  void,                             0) \
    F(62, 15746057, userAuthenticationRequested, Int64,  void,                             0) \
    F(71, 1578210,  rolesManagerProperties,      Text,   void,                             0)

#define NX_FIELDS_NXInstallManager_OrganizationInfo(F) \
    F(1, 5696437, authcode, Text, void, NX_FIELD_SECRET)

#define NX_FIELDS_NXInstallManager_ClientGroupList(F) \
    F(1, 15888104, clientGroups, RecordList, NxEntities::ClientGroupEntity, 0)

#define NX_FIELDS_NXInstallManager_PatchInformation(F) \
    F(1, 7287739,  spVersion,      Text,       void,                               0) \
    F(2, 3433424,  packagePatches, RecordList, NXInstallManager::PackagePatchInfo, 0) \
    F(3, 12033145, spNumber,       Int64,      void,                               0) \
    F(4, 8948182,  fullVersion,    Text,       void,                               0) \
    F(5, 11151230, versionPart1,   Int64,      void,                               0) \
    F(6, 9308455,  versionPart2,   Int64,      void,                               0) \
    F(7, 2504246,  versionPart3,   Int64,      void,                               0)

#define NX_FIELDS_NXInstallManager_ClientRoles(F) \
    F(1, 3333566,  laptopBackup, Int64, void, 0) \
    F(2, 16154210, networkProxy, Int64, void, 0) \
    F(3, 8643407,  customRoles,  Text,  void, 0)

// type is a SILType.
#define NX_FIELDS_NXInstallManager_SharedInstallLocation(F) \
    F(3, 11756848, type, Int64, void, 0) \
    F(4, 9613713,  path, Text,  void, 0)

#define NX_FIELDS_NXInstallManager_UserActivationInfo(F) \
    F(2, 1950796, activationDetails, Text,   void,                     0) \
    F(3, 7407621, userCentricClient, Record, NxEntities::ClientEntity, 0)

// linkedClientName: the client the failover server is linked to.
#define NX_FIELDS_NXInstallManager_FailoverHubnodeInfo(F) \
    F(1, 943288,   instanceName,     Text,  void, 0) \
    F(2, 10460305, linkedClientName, Text,  void, 0) \
    F(3, 3593456,  active,           Int64, void, 0)

#define NX_FIELDS_NXInstallManager_FirewallConfig(F) \
    F(4,  7666180, proxyClientName, Text,  void, 0) \
    F(5,  4894945, proxyHostName,   Text,  void, 0) \
    F(6,  2374442, proxyPort,       Int64, void, 0) \
    F(11, 202059,  configBlock,     Text,  void, 0)

// One registry value of a client, as the domain keeps it: key path, value
// name, value type ("REG_SZ", "REG_DWORD", ...) and the value as text. The
// field ids are our own choice.
#define NX_FIELDS_NXInstallManager_RegistrySetting(F) \
    F(1, 8890181, keyPath,   Text, void, 0) \
    F(2, 8890182, valueName, Text, void, 0) \
    F(3, 8890183, valueType, Text, void, 0) \
    F(4, 8890184, value,     Text, void, 0)

#define NX_FIELDS_NXInstallManager_HubnodeSurveyInfo(F) \
    F(1, 9919593,  downloadSite,     Text,  void, 0) \
    F(2, 8000482,  uploadSite,       Text,  void, 0) \
    F(6, 16523665, metricsReporting, Int64, void, 0)

// globalFilter: 2 or -1 (not given) the Hubnode's setting, 0 off, else on.
// The field id of edcGroups is our own choice.
#define NX_FIELDS_NXInstallManager_CommonInfo(F) \
    F(1,  2517720,  globalFilter,             Int64,      void,                                       0) \
    F(2,  3005823,  storagePolicy,            Record,     NxEntities::StoragePolicyEntity,            0) \
    F(3,  3735364,  availableStoragePolicies, RecordList, NxEntities::StoragePolicyEntity,            0) \
    F(4,  2367411,  replicationPolicies,      TextList,   void,                                       0) \
    F(5,  10056827, useExistingStoragePolicy, Int64,      void,                                       0) \
    F(6,  6441273,  contentIndexingServers,   RecordList, NxEntities::ContentIndexingClusterEntity,   0) \
    F(7,  15130137, contentIndexingClusters,  RecordList, NXInstallManager::AvailableContentIndexingClusters, 0) \
    F(8,  2731946,  contentIndexingCloud,     Record,     NxEntities::ContentIndexingClusterEntity,   0) \
    F(9,  13235976, hubnodeServicePack,       Int64,      void,                                       0) \
    F(10, 9576261,  webServers,               RecordList, NXInstallManager::AvailableWebServers,      0) \
    F(14, 3251378,  subclientPolicies,        RecordList, NxEntities::GenericEntity,                  0) \
    F(16, 15972760, plan,                     Record,     NxEntities::PlanEntity,                     0) \
    F(17, 11057736, plans,                    RecordList, NxEntities::PlanEntity,                     0) \
    F(18, 1939507,  fileCacheServers,         RecordList, NXInstallManager::AvailableFileCacheServers, 0) \
    F(19, 4417219,  edcGroups,                RecordList, NXInstallManager::EDCGroups,                0)

// An external data-connector instance an install creates: its instance
// (application) type and name. The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_EDCGroups(F) \
    F(1, 3575610,  type, Int64, void, 0) \
    F(2, 14011935, name, Text,  void, 0)

// A server a console may pick for a new agent: a web search server, a file
// cache server. The field id is our own choice.
#define NX_FIELDS_NXInstallManager_AvailableWebServers(F) \
    F(1, 1242059, client, Record, NxEntities::ClientEntity, 0)
#define NX_FIELDS_NXInstallManager_AvailableFileCacheServers(F) \
    F(1, 1242059, client, Record, NxEntities::ClientEntity, 0)

#define NX_FIELDS_NXInstallManager_FileSystem(F) \
    F(1, 15411660, proxyClient,     Record, NxEntities::ClientEntity,          0) \
    F(2, 11667572, laptopBackup,    Int64,  void,                              0) \
    F(3, 4619010,  subclientPolicy, Record, NxEntities::SubclientPolicyEntity, 0)

// The replication log location of a file-replication agent or driver and,
// for the Windows driver, the GUID of the drive that holds the logs (field
// ids our own choice).
#define NX_FIELDS_NXInstallManager_VLRDriver(F) \
    F(1, 4210942, logFileLocation, Text, void, 0) \
    F(2, 4210943, driveGuid,       Text, void, 0)

// The replication policies of the domain (filled by a read back) and the one
// chosen for a workstation-backup client (field ids our own choice).
#define NX_FIELDS_NXInstallManager_WorkStationBackupInfo(F) \
    F(1, 4210944, replicationPolicies,   TextList, void, 0) \
    F(2, 4210945, replicationPolicyName, Text,     void, 0)

#define NX_FIELDS_NXInstallManager_OEMInfo(F) \
    F(1, 7981202,  oemId,   Int64, void, 0) \
    F(2, 14042352, oemName, Text,  void, 0)

// Database access values: secret, and named as the logs mask them.
#define NX_FIELDS_NXInstallManager_SQLServerInfo(F) \
    F(1, 943288,  instanceName, Text, void, 0) \
    F(2, 5989027, pAccess,      Text, void, NX_FIELD_SECRET) \
    F(3, 7816588, pExecAccess,  Text, void, NX_FIELD_SECRET)

#define NX_FIELDS_NXInstallManager_MongoDBInfo(F) \
    F(1, 943288,   instanceName, Text, void, 0) \
    F(2, 5989027,  pAccess,      Text, void, NX_FIELD_SECRET) \
    F(3, 14947037, port,         Text, void, 0)

// The server an agent works with; version is the agent's version number.
#define NX_FIELDS_NXInstallManager_KELServerInfo(F) \
    F(1, 2893715, serverName, Text,  void, 0) \
    F(2, 7093812, version,    Int64, void, 0)

#define NX_FIELDS_NXInstallManager_ExchangeProfile(F) \
    F(1, 4210877,  account,     Record, Common::UserPassword, 0) \
    F(2, 11850321, mailboxName, Text,   void,                 0) \
    F(3, 6517382,  profileName, Text,   void,                 0)

// The engine node of a content-indexing search-engine package: whether this
// node is the first of its cloud, the engine's base port and account, the
// install profile's file name, the engine version, the index profile flags
// and the install and index directories. The class id and the field ids are
// our own choice.
#define NX_FIELDS_NXInstallManager_ContentIndexingEngineInfo(F) \
    F(1,  5120711, firstNode,          Int64,  void,                 0) \
    F(3,  5120713, basePort,           Int64,  void,                 0) \
    F(4,  5120714, engineAccount,      Record, Common::UserPassword, 0) \
    F(5,  5120715, installProfile,     Text,   void,                 0) \
    F(6,  5120716, version,            Text,   void,                 0) \
    F(7,  5120717, indexProfileFlags,  Int64,  void,                 0) \
    F(9,  5120719, installDirectory,   Text,   void,                 0) \
    F(10, 5120720, indexDirectory,     Text,   void,                 0)

// The Exchange database agent's account (needed from mail-server version 12
// on) and whether its subclients back up differentially (level 4, else 2).
// The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_ExchangeDBInfo(F) \
    F(1, 4210884, userAccount,         Record, Common::UserPassword, 0) \
    F(2, 4210885, bDifferentialBackup, Int64,  void,                 0)

// The web-server credentials of the resource-management agent for Exchange:
// one opaque text, a secret. The field id is our own choice.
#define NX_FIELDS_NXInstallManager_SRMExchangeInfo(F) \
    F(1, 4210886, webServerCredentials, Text, void, NX_FIELD_SECRET)

#define NX_FIELDS_NXInstallManager_MediaAgent(F) \
    F(1, 13058214, indexCacheLocation, Record, App::FilePath, 0)

// The agent account of an account-bearing package: user name, password in
// its stored form, domain (for the directory services, the directory tree).
// The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_ActiveDirectoryInfo(F) \
    F(1, 4210894, userAccount, Record, Common::UserPassword, 0)
#define NX_FIELDS_NXInstallManager_NetWareFSInfo(F) \
    F(1, 4210895, userAccount, Record, Common::UserPassword, 0)
#define NX_FIELDS_NXInstallManager_GroupwiseDBInfo(F) \
    F(1, 4210896, userAccount, Record, Common::UserPassword, 0)
#define NX_FIELDS_NXInstallManager_NovellNDSInfo(F) \
    F(1, 4210897, userAccount, Record, Common::UserPassword, 0)

// A snap engine as the replication manager keeps it: the id it gave the
// engine, its name, four flags (1 or 0), the command templates (a template
// the engine does not use holds a single blank), and the engine type. The
// field ids are our own choice.
#define NX_FIELDS_NXInstallManager_SnapEngineInfo(F) \
    F(1,  4210960, snapEngineInfoID, Int64, void, 0) \
    F(2,  4210961, name,             Text,  void, 0) \
    F(3,  4210962, flag1,            Int64, void, 0) \
    F(4,  4210963, flag2,            Int64, void, 0) \
    F(5,  4210964, flag3,            Int64, void, 0) \
    F(6,  4210965, flag4,            Int64, void, 0) \
    F(7,  4210966, activateCmd,      Text,  void, 0) \
    F(8,  4210967, deactivateCmd,    Text,  void, 0) \
    F(9,  4210968, command9,         Text,  void, 0) \
    F(10, 4210969, command10,        Text,  void, 0) \
    F(11, 4210970, snapCmd,          Text,  void, 0) \
    F(12, 4210971, unsnapCmd,        Text,  void, 0) \
    F(13, 4210972, engineType,       Int64, void, 0) \
    F(14, 4210973, rollbackCmd,      Text,  void, 0)

// The SnapVault enabler's node: the account (user name and password in its
// stored form) with which its client is reached as an NDMP host. The field
// id is our own choice.
#define NX_FIELDS_NXInstallManager_SnapVaultEnablerInfo(F) \
    F(1, 4210975, NDMPUserAccount, Record, Common::UserPassword, 0)

// The Hubnode installer's description of the Hubnode: its OEM and its
// database. The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_HubnodePackageInfo(F) \
    F(1, 5243557, oemInfo,      Record, NXInstallManager::OEMInfo,             0) \
    F(2, 5243558, databaseInfo, Record, NXInstallManager::HubnodeDatabaseInfo, 0)

// The Hubnode's database: dmMode non-zero when the Hubnode runs on a
// customer's database; the database account; the ER path and the patch
// directory, each with the account that reaches it. The field ids are our
// own choice.
#define NX_FIELDS_NXInstallManager_HubnodeDatabaseInfo(F) \
    F(1, 5243561, dmMode,          Int64,  void,                 0) \
    F(4, 5243562, databaseAccount, Record, Common::UserPassword, 0) \
    F(5, 5243563, erPath,          Record, App::FilePath,        0) \
    F(8, 5243564, patchDirectory,  Record, App::FilePath,        0)

// Web sites and consoles a package installs on a client. Fields that mean
// the same in two nodes share their name and id (the web server's name, the
// Apache port, the web site port). The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_AdminConsoleInfo(F) \
    F(1, 4210910, webServerName,    Text,  void, 0) \
    F(2, 4210911, adminConsoleUrl,  Text,  void, 0) \
    F(3, 4210912, adminConsolePort, Int64, void, 0)
#define NX_FIELDS_NXInstallManager_WebConsoleInfo(F) \
    F(1, 4210910, webServerName,       Text,  void, 0) \
    F(2, 4210913, webUrl,              Text,  void, 0) \
    F(3, 4210914, webConsoleUrl,       Text,  void, 0) \
    F(4, 4210915, webConsolePort,      Int64, void, 0) \
    F(5, 4210916, fileCacheServerName, Text,  void, 0)
#define NX_FIELDS_NXInstallManager_WebSearchClientInfo(F) \
    F(1, 4210917, endUserSearchUrl,    Text,  void, 0) \
    F(2, 4210918, adminUrl,            Text,  void, 0) \
    F(3, 4210919, complianceSearchUrl, Text,  void, 0) \
    F(4, 4210920, webSearchServerName, Text,  void, 0) \
    F(5, 4210921, webSearchClientPort, Int64, void, 0) \
    F(6, 4210922, apachePort,          Int64, void, 0)
#define NX_FIELDS_NXInstallManager_WebSearchServerInfo(F) \
    F(2, 4210923, webSitePort,        Int64, void, 0) \
    F(3, 4210922, apachePort,         Int64, void, 0) \
    F(4, 4210924, searchSvcWebAlias,  Text,  void, 0) \
    F(5, 4210925, xmlViewWebAlias,    Text,  void, 0)
#define NX_FIELDS_NXInstallManager_FileCacheServerInfo(F) \
    F(1, 4210923, webSitePort,      Int64, void, 0) \
    F(2, 4210926, webServiceAlias,  Text,  void, 0)
// The port is decimal text as the request carries it.
#define NX_FIELDS_NXInstallManager_ObjectServerInfo(F) \
    F(1, 4210927, webServiceUrl,  Text, void, 0) \
    F(2, 4210928, webServicePort, Text, void, 0)
#define NX_FIELDS_NXInstallManager_ClinicalImageArchivingInfo(F) \
    F(1, 4210929, archivingPort, Int64, void, 0)
#define NX_FIELDS_NXInstallManager_IndexGatewayInfo(F) \
    F(1, 4210923, webSitePort,     Int64, void, 0) \
    F(2, 4210930, searchWebAlias,  Text,  void, 0)
// The console's web-admin URL and its reports URL.
#define NX_FIELDS_NXInstallManager_OrbisConsoleInfo(F) \
    F(2, 4210931, webAdminUrl, Text, void, 0) \
    F(3, 4210932, reportsUrl,  Text, void, 0)
// A message-queue node is stored whole, as it was read.
#define NX_FIELDS_NXInstallManager_MessageQueueInfo(F)

// The field ids are our own choice.
#define NX_FIELDS_NXInstallManager_PackagePatchInfo(F) \
    F(1, 10846936, packageId,         Int64,    void, 0) \
    F(2, 5120441,  additionalUpdates, TextList, void, 0) \
    F(3, 5120442,  missingUpdates,    TextList, void, 0) \
    F(4, 7287739,  spVersion,         Text,     void, 0) \
    F(5, 12033145, spNumber,          Int64,    void, 0)
#define NX_FIELDS_NXInstallManager_ThirdPartyCU(F)
#define NX_FIELDS_NXInstallManager_ComponentInfo(F)

// One add-on application type that a client entry asks for besides its
// packages.
#define NX_FIELDS_NXInstallManager_AddOnComponents(F) \
    F(2, 7411313, appTypeId, Int64, void, 0)

// One instance (partition) of a multi-instance package: its name and, for
// the mail-database and document packages, the path of the partition. The
// field id of path is our own choice.
#define NX_FIELDS_NXInstallManager_KELApplicationInstance(F) \
    F(1, 943288,  instanceName, Text, void, 0) \
    F(2, 4210985, path,         Text, void, 0)

// The SQL Server agent: whether it discovers the server's instances by
// itself, and the SQL account it uses (password in its stored form). The
// field ids are our own choice.
#define NX_FIELDS_NXInstallManager_SQLAgentInfo(F) \
    F(1, 4210986, instanceAutoDiscovery, Int64,  void,                 0) \
    F(2, 4210987, userAccount,           Record, Common::UserPassword, 0)

// The collaboration-server agent: its server (name and version), the account
// of the remote SQL server that holds its databases, and whether its
// subclients back up differentially (level 4, else 2). The field ids are
// our own choice.
#define NX_FIELDS_NXInstallManager_SharePointInfo(F) \
    F(1, 4210988, server,              Record, NXInstallManager::KELServerInfo, 0) \
    F(2, 4210989, SQLUserAccount,      Record, Common::UserPassword,            0) \
    F(3, 4210990, bDifferentialBackup, Int64,  void,                            0)

// The partitions of a mail-database or document package. The field id is
// our own choice.
#define NX_FIELDS_NXInstallManager_LotusNotesInfo(F) \
    F(1, 4210991, instances, RecordList, NXInstallManager::KELApplicationInstance, 0)

// A content-indexing cloud as the configuration retrieval lists it: the
// cloud, its engine's version text and the port of its administration URL.
// The class id and the field id of cloud are our own choice.
#define NX_FIELDS_NXInstallManager_AvailableContentIndexingClusters(F) \
    F(1, 3514201,  cloud,   Record, NxEntities::ContentIndexingClusterEntity, 0) \
    F(2, 7093812,  version, Text,   void,                                     0) \
    F(3, 14947037, port,    Int64,  void,                                     0)

// Server queries. The request's field ids, and its clientAuthentication and
// clientPassword (what a remote peer presents to rename a client: a user's
// login, or the client's password in the stored form the Hubnode gave it),
// are our own choice, as are the response's field ids.
#define NX_FIELDS_NXInstallManager_KelServerQueryRequest(F) \
    F(4,  5120401, client,               Record,   NxEntities::ClientEntity,               0) \
    F(5,  5120402, hubnodeInfo,          Record,   NxEntities::ClientEntity,               0) \
    F(7,  5120403, clientName,           Text,     void,                                   0) \
    F(9,  5120404, queryType,            Int64,    void,                                   0) \
    F(14, 5120405, appType,              Int64,    void,                                   0) \
    F(16, 5120406, releaseId,            Int64,    void,                                   0) \
    F(17, 5120407, setShortName,         Int64,    void,                                   0) \
    F(18, 5120408, setHostName,          Int64,    void,                                   0) \
    F(30, 5120409, clientAuthentication, Record,   NXInstallManager::ClientAuthentication, 0) \
    F(31, 5120410, clientPassword,       Password, void,                                   NX_FIELD_SECRET)

// What a peer presents with a file upload (NXNetFileTransfer.h): the
// stored-form password the Hubnode gave the client it names, or a user's
// login (account and password, or a session token). Field ids our own choice.
#define NX_FIELDS_NXInstallManager_KelFileUploadRequest(F) \
    F(1, 5120601, client,               Record,   NxEntities::ClientEntity,               0) \
    F(2, 5120602, clientAuthentication, Record,   NXInstallManager::ClientAuthentication, 0) \
    F(3, 5120603, clientPassword,       Password, void,                                   NX_FIELD_SECRET)

// The account a client moved to another domain logs in with there, and the
// authorization code of the organization it registers under; either may be
// absent. Field ids our own choice.
#define NX_FIELDS_NXInstallManager_ClientRegistrationInfo(F) \
    F(1, 4211020, userAccount, Record, Common::UserPassword, 0) \
    F(2, 4211021, authcode,    Text,   void,                 NX_FIELD_SECRET)

#define NX_FIELDS_NXInstallManager_KelServerQueryResponse(F) \
    F(1,  5120501, osType,              Int64,  void,                       0) \
    F(3,  5120502, status,              Int64,  void,                       0) \
    F(5,  5120503, installHistoryValue, Int64,  void,                       0) \
    F(6,  5120504, hubnodeVersion,      Text,   void,                       0) \
    F(7,  5120505, error,               Record, NXInstallManager::KELError, 0) \
    F(8,  5120506, installLocation,     Text,   void,                       0) \
    F(9,  5120507, clientName,          Text,   void,                       0) \
    F(10, 5120508, hostName,            Text,   void,                       0)

#define NX_ENUMS_NXInstallManager(E) \
    E(NXInstallManager, RequestType) \
    E(NXInstallManager, KELOperationType) \
    E(NXInstallManager, KELErrorLevel) \
    E(NXInstallManager, SILType) \
    E(NXInstallManager, KelServerQueryType) \
    E(NXInstallManager, KelOSType)

// ClientSetup.requestType; an absent request type counts as 0.
#define NX_ENUM_NXInstallManager_RequestType(V) \
    V(RequestType_PRE_DECLARE_CLIENT,    0) \
    V(RequestType_CLIENT_WITH_PACKAGES,  1) \
    V(RequestType_DB_UPGRADE,            2) \
    V(RequestType_NXD_SYNC,              3) \
    V(RequestType_PRE_CONFIGURE,         4) \
    V(RequestType_CLIENT_UPGRADE,        10)

// ClientSetup.operationType and ClientsComposition.clientOperationType.
#define NX_ENUM_NXInstallManager_KELOperationType(V) \
    V(INSTALL_CLIENT,                0) \
    V(CHECK_INSTALL_REQUIREMENTS,    1) \
    V(GET_CLIENT_CONFIG,             2) \
    V(GET_DEFAULT_XML,               3) \
    V(CHECK_UNINSTALL_REQUIREMENTS,  5) \
    V(UNINSTALL_PACKAGES,            6) \
    V(UNINSTALL_CLIENT,              7) \
    V(DECONFIGURE_PACKAGES,          8) \
    V(DECONFIGURE_MEDIA_AGENT,       9) \
    V(DECONFIGURE_CLIENT,            10) \
    V(MODIFY_CLIENT,                 11) \
    V(MODIFY_CLIENT_OS,              14) \
    V(GET_CLIENT_LIST,               15) \
    V(SYNC_PACKAGE_INFO,             16) \
    V(DOCK_CLIENT,                   18) \
    V(DEACTIVATE_CLIENT,             19) \
    V(BULK_INSTALL_CLIENTS,          20) \
    V(SYNC_OS_INFO,                  21) \
    V(GET_AUTO_REGISTER_CLIENT_INFO, 22) \
    V(CONFIGURE_CLUSTER_GROUP,       24) \
    V(DECONFIGURE_CLUSTER_GROUP,     25) \
    V(UPDATE_REMOTE_CLIENT,          27) \
    V(GET_REMOTE_TIME_ZONE,          28) \
    V(GET_REMOTE_IPS,                29) \
    V(GET_PREIMAGE_CONFIG,           30) \
    V(SEND_JOB_STATUS,               31) \
    V(UPDATE_CLIENT_AUTO_REG_STATUS, 32) \
    V(UPDATE_SP_VERSION,             33) \
    V(VERIFY_VM_CLIENT_INFO,         34) \
    V(SEND_ASYNC_INSTALL_RESPONSE,   36) \
    V(GET_CLIENT_XML_RESPONSE,       37) \
    V(UPDATE_THIRD_PARTY_PATCHES,    38) \
    V(REGISTER_TO_NEW_ORBIS,         39) \
    /* pushes of the domain's settings to a client (values our own choice) */ \
    V(UPDATE_REGISTRY_SETTINGS,      40) \
    V(UPDATE_FIREWALL_CONFIG,        41)

// KELError.errorLevel.
#define NX_ENUM_NXInstallManager_KELErrorLevel(V) \
    V(KEL_ERROR_LEVEL_NONE,    0) \
    V(KEL_ERROR_LEVEL_WARNING, 1) \
    V(KEL_ERROR_LEVEL_ERROR,   2)

// SharedInstallLocation.type: 1 is a shared install location, any other
// value is not.
#define NX_ENUM_NXInstallManager_SILType(V) \
    V(SILType_NOT_SHARED, 0) \
    V(SILType_SHARED,     1)

// KelServerQueryRequest.queryType.
#define NX_ENUM_NXInstallManager_KelServerQueryType(V) \
    V(QUERY_GET_OS_INFO,                0) \
    V(QUERY_GET_CLIENT_JOB_STATUS,      5) \
    V(QUERY_IS_CLIENT_FRESHLY_INSTALLED, 6) \
    V(QUERY_GET_HN_VERSION,             7) \
    V(QUERY_GET_HN_CUSTOMER_DB_MODE,    8) \
    V(QUERY_GET_HN_INSTALL_LOCATION,    9) \
    V(QUERY_GET_CLIENT_NAMES,           10) \
    V(QUERY_RENAME_CLIENT,              11) \
    V(QUERY_IS_JOB_RUNNING_FOR_CLIENT,  13)

// KelServerQueryResponse.osType: the operating-system family of a client.
// The names are our own choice.
#define NX_ENUM_NXInstallManager_KelOSType(V) \
    V(OS_NAS,                 1) \
    V(OS_WINDOWS,             11) \
    V(OS_WINDOWS_2008_HIGHER, 12) \
    V(OS_NETWARE,             21) \
    V(OS_OTHER,               31) \
    V(OS_HP,                  32) \
    V(OS_SOLARIS,             33) \
    V(OS_AIX,                 34) \
    V(OS_TRU64,               35) \
    V(OS_LINUX,               50) \
    V(OS_LINUX_IA64,          52)
// clang-format on

namespace NXInstallManager {
NX_CLASSES_NXInstallManager(NX_MSG_DECLARE_CLASS) NX_ENUMS_NXInstallManager(NX_MSG_DECLARE_ENUM)

    // Bits of ClientSetup.requestFlags; adding a flag keeps the other bits.
    enum RequestFlag : std::int64_t {
        REQUEST_FLAG_PREIMAGE_FETCH = 0x10,
        REQUEST_FLAG_HN_SYNCUP = 0x100,
        REQUEST_FLAG_BUILTIN_CERT = 0x1000,
        REQUEST_FLAG_CLIENT_NAMES_UPDATED = 0x2000,
        REQUEST_FLAG_AUTO_CLUSTER_CONFIG = 0x8000,
        REQUEST_FLAG_AUTO_REGISTERED_CLIENT = 0x20000,
        REQUEST_FLAG_UNIPRESS_CLIENT = 0x40000,
        REQUEST_FLAG_ASYNC = 0x80000,
        REQUEST_FLAG_SAVE_REQUEST = 0x100000,
        REQUEST_FLAG_GUI_REQUEST = 0x200000,
        REQUEST_FLAG_NEW_FAILOVER_CLIENT = 0x800000,
        REQUEST_FLAG_CLIENT_INSTALL = 0x1000000,
        REQUEST_FLAG_FIREWALL_CONFIG = 0x2000000,
        REQUEST_FLAG_RESPONSE_KEPT = 0x4000000,
    };

// Registers the namespace's classes and enums; 0 when done. May be repeated.
int RegisterSubsystem();
} // namespace NXInstallManager
