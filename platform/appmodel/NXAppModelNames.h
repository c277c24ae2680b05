#pragma once
// Fixed ids and names of the application-manager object model.

// The id callers pass for "the agent's default instance" (the instance table
// reserves it; each agent's own default instance has an id of its own).
inline constexpr unsigned long NX_DEFAULT_INSTANCE_ID = 1;

// Storage policy "not assigned", which new subclients start with.
inline constexpr unsigned long NX_NO_STORAGE_POLICY_ID = 1;

// Names used when an application type names none of its own.
inline constexpr const char* DefaultInstanceName = "DefaultInstanceName";
inline constexpr const char* DefaultBackupSetName = "defaultBackupSet";
inline constexpr const char* DefaultSubclientName = "default";
// The indexing backup set and subclient of an agent that supports indexing.
inline constexpr const char* IndexingBackupSetName = "Indexing BackupSet";
inline constexpr const char* IndexingSubclientName = "Indexing Subclient";
// The transaction-log subclient of the Lotus Notes database agent.
inline constexpr const char* LNDBTransactionLogsSubclient = "Transaction Logs";
// The subclient that collects content not to be backed up.
inline constexpr const char* NX_DO_NOT_BACKUP = "Do Not Backup";

// Results of the object model beyond 0, 100 and NX_APPMODEL_NOT_SET.
// createApplicationId: the application id exists already.
inline constexpr int NX_APPID_EXISTS = 50209;
// Assigning a storage policy whose auxiliary copies lag behind: the status
// that setDataArchiveGroup / setIndexArchiveGroup report with result 0.
inline constexpr int NX_ARCHGROUP_AUX_COPY_BEHIND = 0x500000CB;

// Client properties of a node of a search-engine cloud: the URL of the query
// result processor it runs, the cloud it belongs to and the client-type bits
// of the components it hosts.
inline constexpr const char* NX_PROP_FAST_QPS_URL = "FAST QPS URL";
inline constexpr const char* NX_PROP_CLOUD_ID = "Search Engine Cloud Id";
inline constexpr const char* NX_PROP_CLOUD_TYPE = "Search Engine Cloud Client Type";
