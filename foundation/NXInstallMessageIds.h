#pragma once
// Ids of the localized message catalogue that the library records as errors
// or warnings. The texts are looked up by id in the request's locale
// (EvGetLocText); every id here has an entry in the catalogue.

// No user could be identified for the request.
inline constexpr unsigned long NX_MSG_NO_USER = 0x4000288;
// A reinstall would change the client between physical and virtual (cluster)
// without the entry allowing it: client name, recorded and requested kind.
inline constexpr unsigned long NX_MSG_CLUSTER_INFO_DISCREPANCY = 0x400028e;
// The configuration status of a package could not be read (logged only,
// never recorded as a client's error).
inline constexpr unsigned long NX_MSG_PACKAGE_STATUS_UNREADABLE = 0x4000298;
// The Hubnode's OEM information could not be read.
inline constexpr unsigned long NX_MSG_HUBNODE_OEM_UNREADABLE = 0x40002ec;
// A package's settings were not applied (logged only, never recorded as a
// client's error).
inline constexpr unsigned long NX_MSG_PACKAGE_SETTINGS_NOT_APPLIED = 0x40002ef;
// The organization authcode is not valid and no authorised user was given.
inline constexpr unsigned long NX_MSG_INVALID_AUTHCODE = 0x4000352;
// The user may not install a new client / an existing client.
inline constexpr unsigned long NX_MSG_CANNOT_INSTALL_NEW = 0x230009bb;
inline constexpr unsigned long NX_MSG_CANNOT_INSTALL_EXISTING = 0x230006e2;
// An id of a package that has no package class of its own where one is
// needed (argument: the package id).
inline constexpr unsigned long NX_MSG_INVALID_PACKAGE_ID = 0x40002c5;
// The request's operation failed (argument: the operation's name).
inline constexpr unsigned long NX_MSG_OPERATION_FAILED = 0x40002e8;
// Whether the resource-management server package is installed on the
// Hubnode could not be read.
inline constexpr unsigned long NX_MSG_SRM_PACKAGE_UNREADABLE = 0x4000321;

// ---- User activation of laptop clients (warnings of an entry whose operation succeeded)
// The requesting user could not be activated on the laptop.
inline constexpr unsigned long NX_MSG_USER_ACTIVATION_FAILED = 0x4000346;
// The requesting user could not be deactivated from the laptop.
inline constexpr unsigned long NX_MSG_USER_DEACTIVATION_FAILED = 0x4000347;
// ---- Identity checks of a client entry and the requester's admission
// The entry's names belong to the Hubnode's own client but do not both match
// its recorded names.
inline constexpr unsigned long NX_MSG_HUBNODE_NAMES_CONFLICT = 0x400032e;
// The recorded client's operating system could not be read (argument: the
// client name).
inline constexpr unsigned long NX_MSG_CLIENT_OS_UNKNOWN = 0x40002da;
// The client name is recorded for a client on another host: the code
// recorded, and the message whose text is recorded with it (arguments:
// client name, its recorded host name, its recorded port, the given host name
// and port).
inline constexpr unsigned long NX_MSG_CLIENT_NAME_TAKEN = 0x4000280;
inline constexpr unsigned long NX_MSG_CLIENT_NAME_TAKEN_TEXT = 0x400030e;
// The host name is recorded for another client: the code recorded, and the
// message whose text is recorded with it (arguments: host name, the recorded
// client's name, its port, the given client name and port).
inline constexpr unsigned long NX_MSG_HOST_NAME_TAKEN = 0x4000281;
inline constexpr unsigned long NX_MSG_HOST_NAME_TAKEN_TEXT = 0x400030f;
// The client name and the host name belong to two different clients
// (arguments: client name, its host name, the given host name, its client's
// name).
inline constexpr unsigned long NX_MSG_NAMES_OF_TWO_CLIENTS = 0x4000282;
// A client entry names its client by the id of one recorded client and by
// the name of another; the request is refused (arguments: the client id, the
// name recorded for it, the name the entry states).
inline constexpr unsigned long NX_MSG_CLIENT_ID_NAME_CLASH = 0x4000360;
// The requester is not admitted for the client of the entry.
inline constexpr unsigned long NX_MSG_REQUESTER_NOT_ADMITTED = 0x4000289;
// The text of that refusal to a requester that proved no right on the client
// (argument: the client); recorded under NX_MSG_REQUESTER_NOT_ADMITTED. A
// wrong credential, none, and a client that is not recorded or is
// uninstalled all get it.
inline constexpr unsigned long NX_MSG_WRONG_CLIENT_CREDENTIAL = 0x4000397;
// The text of that refusal to a requester that proved the client's
// credential or a user's right on it, when the client is uninstalled
// (argument: the client); recorded under NX_MSG_REQUESTER_NOT_ADMITTED.
inline constexpr unsigned long NX_MSG_CLIENT_UNINSTALLED = 0x4000398;
// The texts of a new client refused for the Hubnode's names, recorded under
// NX_MSG_RENAME_HOST_NAME_TAKEN or NX_MSG_RENAME_CLIENT_NAME_TAKEN: a host
// name that leads back to the Hubnode (arguments: the client, its host name),
// the Hubnode's host name (the client, its host name, the Hubnode's client
// name) and the Hubnode's client name (the host name, the client name, the
// Hubnode's host name).
inline constexpr unsigned long NX_MSG_NEW_HOST_LEADS_BACK_TEXT = 0x40005a0;
inline constexpr unsigned long NX_MSG_NEW_HOST_IS_HUBNODES_TEXT = 0x40005a1;
inline constexpr unsigned long NX_MSG_NEW_NAME_IS_HUBNODES_TEXT = 0x40005a2;
// The text of a package check refused for a package that the catalogue does
// not have (argument: the package id), recorded under the check's code.
inline constexpr unsigned long NX_MSG_PACKAGE_UNKNOWN_TEXT = 0x40005a4;
// Under secure agent install a request that needs a user comes with no
// login, authcode or push-install job (argument: the client).
inline constexpr unsigned long NX_MSG_NEW_CLIENT_NEEDS_USER = 0x4000399;
// A saved request of a requester that no login or push-install job
// identifies was refused: its address has the most saved requests stored
// (arguments: the address, the most allowed).
inline constexpr unsigned long NX_MSG_SAVED_REQUESTS_PER_ADDRESS = 0x4000370;
// A request of a requester that no login, session token or push-install job
// identifies could not be saved, or no worker could take it, while the
// Hubnode is busy: nothing of it ran, and it may be sent again.
inline constexpr unsigned long NX_MSG_HUBNODE_BUSY = 0x4000374;
// The entry did not pass validation.
inline constexpr unsigned long NX_MSG_ENTRY_NOT_VALID = 0x40002ee;
// A name given for the client (argument: its attribute, "clientName",
// "hostName" or "displayName") is empty where one is needed, holds a control
// character or is not valid UTF-8.
inline constexpr unsigned long NX_MSG_CLIENT_NAME_NOT_VALID = 0x4000371;
// A secret of the request is not admitted (arguments: where it stands, as
// "element path/@attribute", and why in a few words); the entry or request
// that holds it is refused before anything of it runs or is kept.
inline constexpr unsigned long NX_MSG_SECRET_NOT_ADMITTED = 0x4000510;
// A text given for a path, an account name or a URL is longer than its
// destination takes, or holds a control character (arguments: the element
// path and attribute, and why in a few words).
inline constexpr unsigned long NX_MSG_TEXT_NOT_VALID = 0x4000511;
// A rename would give the client a name that another recorded client has:
// the client name (arguments: the client's host name, the new name, the
// other client's name and host name) or the host name (arguments: the
// client's name, the new host name, the other client's name).
inline constexpr unsigned long NX_MSG_RENAME_CLIENT_NAME_TAKEN = 0x4000372;
inline constexpr unsigned long NX_MSG_RENAME_HOST_NAME_TAKEN = 0x4000373;
// Why a server query was not answered, told to the requester in the
// answer's error: the query names no client element; its type is not known
// (argument: the type); the client it names is not recorded (argument: the
// name); a rename by a remote peer that presents neither the client's
// credential nor a user with the right on it (argument: the client name);
// a rename of this Hubnode's own client (argument: its name); any other
// failure (argument: the query type).
inline constexpr unsigned long NX_MSG_QUERY_NO_CLIENT = 0x4000390;
inline constexpr unsigned long NX_MSG_QUERY_TYPE_UNKNOWN = 0x4000391;
inline constexpr unsigned long NX_MSG_QUERY_CLIENT_UNKNOWN = 0x4000392;
inline constexpr unsigned long NX_MSG_RENAME_NOT_ADMITTED = 0x4000393;
inline constexpr unsigned long NX_MSG_RENAME_HUBNODE_CLIENT = 0x4000394;
inline constexpr unsigned long NX_MSG_QUERY_FAILED = 0x4000395;
// The client-names query finds no client on the host it names (argument:
// the host name).
inline constexpr unsigned long NX_MSG_QUERY_HOST_UNKNOWN = 0x4000396;
// Client groups and laptop renames.
// The client groups of the entry could not be resolved.
inline constexpr unsigned long NX_MSG_CLIENT_GROUPS_UNRESOLVED = 0x40002e2;
// The client's group memberships could not be written (the result of the
// association, not recorded as a client's error).
inline constexpr unsigned long NX_MSG_CLIENT_GROUPS_NOT_SET = 0x40001d1;
// A laptop reinstall by a user who is neither its owner nor an administrator
// (argument: the client name).
inline constexpr unsigned long NX_MSG_LAPTOP_REINSTALL_NOT_ADMIN = 0x4000335;
// The existing client is no personal workstation and cannot be reinstalled
// with the laptop package (argument: the client name).
inline constexpr unsigned long NX_MSG_LAPTOP_NOT_WORKSTATION = 0x4000337;
// Package checks of the application processor: a package's install
// (uninstall) requirements are not met (argument: the component name).
inline constexpr unsigned long NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED = 0x4000275;
inline constexpr unsigned long NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED = 0x400027b;

// ---- Install permission, requirements and de-configuration
// The security service refused the user (argument: its reason).
inline constexpr unsigned long NX_MSG_USER_REFUSED_WITH_REASON = 0x4000342;
// Reason text: the user lacks the administrator capability on the Hubnode.
inline constexpr unsigned long NX_MSG_NO_HUBNODE_ADMIN_CAPABILITY = 0x230003c9;
// Other clients must be upgraded together with this one (argument: their
// names, each in brackets).
inline constexpr unsigned long NX_MSG_UPGRADE_OTHER_CLIENTS = 0x4000290;
// The release is outside the supported range (argument: the release).
inline constexpr unsigned long NX_MSG_RELEASE_NOT_SUPPORTED = 0x40002dc;
// A release or build downgrade is refused.
inline constexpr unsigned long NX_MSG_RELEASE_DOWNGRADE = 0x40002dd;
// The physical node of a virtual client is not recorded (argument: client).
inline constexpr unsigned long NX_MSG_PHYSICAL_NODE_MISSING = 0x40002e5;
// The client may not change to another operating system.
inline constexpr unsigned long NX_MSG_OS_CONVERSION_REFUSED = 0x4000285;
// The client is registered as another Orbis (arguments: client id, alias).
inline constexpr unsigned long NX_MSG_REGISTERED_AS_ORBIS = 0x400034c;
// The client could not be removed (hard delete, no argument).
inline constexpr unsigned long NX_MSG_CLIENT_DELETE_FAILED = 0x40002d2;
// The client's platform could not be marked uninstalled (no argument).
inline constexpr unsigned long NX_MSG_PLATFORM_UPDATE_FAILED = 0x40002d3;
// The client's virtual-to-physical map entries could not be dropped
// (argument: client).
inline constexpr unsigned long NX_MSG_VM_MAP_UPDATE_FAILED = 0x40002d5;
// The client's states could not be updated (argument: client).
inline constexpr unsigned long NX_MSG_CLIENT_STATE_FAILED = 0x40002d8;
// ---- Package synchronisation
// Whether the client is a node of a cluster could not be determined, so its
// packages were not compared (argument: client).
inline constexpr unsigned long NX_MSG_SYNC_CLUSTER_CHECK_FAILED = 0x40002d6;
// The packages the client no longer reports could not be removed from its
// record (arguments: the package ids, the client).
inline constexpr unsigned long NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED = 0x40002d7;
// The client could not be marked deleted (argument: client).
inline constexpr unsigned long NX_MSG_CLIENT_MARK_DELETED_FAILED = 0x40002d9;
// The client's package rows could not be deleted (argument: client).
inline constexpr unsigned long NX_MSG_PACKAGE_ROWS_DELETE_FAILED = 0x40002e0;
// The client's software-cache entries could not be deleted (argument: client).
inline constexpr unsigned long NX_MSG_SOFTWARE_CACHE_DELETE_FAILED = 0x40002f3;
// The client's row could not be removed (argument: client).
inline constexpr unsigned long NX_MSG_CLIENT_REMOVE_FAILED = 0x40002f4;
// Warning: a client-level de-configuration left a media-agent package on
// the client (no argument).
inline constexpr unsigned long NX_MSG_MEDIA_AGENT_LEFT_CONFIGURED = 0x4000297;

// ---- Per-client driver, operation entry points, virtual-client uninstall follow-up
// A client entry failed its validation (argument: client name).
inline constexpr unsigned long NX_MSG_ENTRY_REQUEST_NOT_VALID = 0x40002b1;
// The response's information about the Hubnode could not be gathered.
inline constexpr unsigned long NX_MSG_HUBNODE_INFO_FAILED = 0x40002ed;
// The client-authentication setting of the Hubnode could not be read.
inline constexpr unsigned long NX_MSG_AUTHENTICATION_SETTING_UNREADABLE = 0x40002e9;
// The client groups could not be listed.
inline constexpr unsigned long NX_MSG_CLIENT_GROUP_LIST_FAILED = 0x40002ea;
// The physical machines of a virtual client could not be read.
inline constexpr unsigned long NX_MSG_VIRTUAL_CLIENT_UNMATCHED = 0x40002eb;

// ---- Bulk VM clients, client list, report operations
// The list of clients could not be read (no argument).
inline constexpr unsigned long NX_MSG_CLIENT_LIST_FAILED = 0x4000025;
// ---- Configuration retrieval
// The client could not be identified (argument: client name).
inline constexpr unsigned long NX_MSG_CONFIG_CLIENT_CHECK_FAILED = 0x40002db;
// The client's property record could not be read (argument: client name).
inline constexpr unsigned long NX_MSG_CONFIG_PROPERTIES_UNREADABLE = 0x40002e1;
// The physical nodes (the active physical node) of a virtual client could not
// be read (argument: client name).
inline constexpr unsigned long NX_MSG_CONFIG_PHYSICAL_NODES_UNREADABLE = 0x40002e3;
inline constexpr unsigned long NX_MSG_CONFIG_ACTIVE_NODE_UNREADABLE = 0x40002e4;
// Result of a physical node whose client row could not be read (not recorded).
inline constexpr unsigned long NX_MSG_CONFIG_CLIENT_LOOKUP_FAILED = 0x40000c0;

// ---- Install and de-configure drivers, configuration retrieval of the processor
// A package's install phase failed (argument: the component name); the
// pre-install phase records NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED.
inline constexpr unsigned long NX_MSG_PHASE_APP_MANAGER_FAILED = 0x4000276;
inline constexpr unsigned long NX_MSG_PHASE_JOB_MANAGER_FAILED = 0x4000277;
inline constexpr unsigned long NX_MSG_PHASE_MISC_DB_FAILED = 0x4000278;
inline constexpr unsigned long NX_MSG_PHASE_PACKAGING_FAILED = 0x4000279;
inline constexpr unsigned long NX_MSG_PHASE_MISC_FAILED = 0x400028c;
// A package's uninstall phase failed (argument: the component name).
inline constexpr unsigned long NX_MSG_UNINSTALL_APP_MANAGER_FAILED = 0x400027c;
inline constexpr unsigned long NX_MSG_UNINSTALL_MISC_DB_FAILED = 0x400027d;
inline constexpr unsigned long NX_MSG_UNINSTALL_PACKAGING_FAILED = 0x400027f;
// The external data-connector instances of an install could not be created.
inline constexpr unsigned long NX_MSG_EDC_INSTANCES_FAILED = 0x40002f1;
// A package's configuration could not be retrieved (argument: the component
// name).
inline constexpr unsigned long NX_MSG_PACKAGE_CONFIG_RETRIEVAL_FAILED = 0x40002b2;
// The list of available storage policies could not be read.
inline constexpr unsigned long NX_MSG_STORAGE_POLICIES_UNREADABLE = 0x40002c3;
// The storage policy of the entry's common information is not known.
inline constexpr unsigned long NX_MSG_STORAGE_POLICY_UNKNOWN = 0x40002c4;
// ---- Install sequence
// The client's record could not be created or updated (no argument).
inline constexpr unsigned long NX_MSG_CLIENT_CREATION_FAILED = 0x40002de;
// ---- Virtual-server agent
// The agent cannot be upgraded: one of its instances is of a kind whose
// upgrade is not supported (argument: the client name). One id per kind.
inline constexpr unsigned long NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_201 = 0x400032a;
inline constexpr unsigned long NX_MSG_VSA_UPGRADE_INSTANCE_TYPE_100 = 0x400032b;
// A subclient could not be switched to disk-level backup (arguments: the
// client name, the subclient name).
inline constexpr unsigned long NX_MSG_VSA_DISK_LEVEL_FAILED = 0x400032f;
// ---- The Hubnode package
// The domain's certificates could not be created while the Hubnode's
// certificate information was saved (no argument).
inline constexpr unsigned long NX_MSG_HUBNODE_CERTIFICATES_NOT_SAVED = 0x40002a5;
// The Hubnode package was asked for by a request that does not come from the
// Hubnode's own installer (argument: the component name).
inline constexpr unsigned long NX_MSG_HUBNODE_NOT_OWN_INSTALLER = 0x40003b0;

// ---- Mail-server agents (argument: the component name)
// The agent's mail-server version could not be recorded.
inline constexpr unsigned long NX_MSG_EXCHANGE_VERSION_FAILED = 0x40002b3;
// The mailbox profile (server, profile, account, mailbox) could not be saved.
inline constexpr unsigned long NX_MSG_EXCHANGE_PROFILE_FAILED = 0x40002b4;
// The web folder's mail-server name could not be saved.
inline constexpr unsigned long NX_MSG_EXCHANGE_SERVER_NAME_FAILED = 0x40002b6;
// The content-indexing cloud could not be written to the default subclient.
inline constexpr unsigned long NX_MSG_EXCHANGE_CLOUD_ID_FAILED = 0x40003d0;

// ---- Moving a client to another domain
// The target of a move is not a known domain other than this one (argument:
// the target domain id); nothing was sent to the client.
inline constexpr unsigned long NX_MSG_MOVE_TARGET_UNKNOWN = 0x4000450;
// ---- Database-agent, collaboration-server and mail-database agents
// (argument: the component name)
// The SQL Server agent's instance discovery setting could not be saved.
inline constexpr unsigned long NX_MSG_SQL_AUTO_DISCOVERY_FAILED = 0x40002cf;
// The SQL Server agent's account could not be saved.
inline constexpr unsigned long NX_MSG_SQL_ACCOUNT_FAILED = 0x4000430;
// The collaboration server's database backup set or subclient could not be
// marked as such.
inline constexpr unsigned long NX_MSG_SPDB_MARK_FAILED = 0x4000431;
// The mail-database agent's transaction-log subclient could not be marked.
inline constexpr unsigned long NX_MSG_TRANLOG_MARK_FAILED = 0x4000432;
// A partition's name or path is too long or holds the separator byte.
inline constexpr unsigned long NX_MSG_PARTITION_REFUSED = 0x4000433;

// ---- Reconfiguring and upgrading clients
// A reconfigure found nothing to reconfigure on the client.
inline constexpr unsigned long NX_MSG_NO_PACKAGES_TO_RECONFIGURE = 0x2300066f;
// Update alert of one client (argument: the client name); raised by the
// platform's software-update checks.
inline constexpr unsigned long NX_MSG_CLIENT_NEEDS_UPDATES = 0x4000460;
// ---- Cluster-group console results (events: group name, node host name;
// headlines: group name)
inline constexpr unsigned long NX_MSG_CLUSTER_CONFIGURED = 0x4000308;
inline constexpr unsigned long NX_MSG_CLUSTER_CONFIGURE_FAILED = 0x4000309;
inline constexpr unsigned long NX_MSG_CLUSTER_CONFIGURE_FAILED_TEXT = 0x400030a;
inline constexpr unsigned long NX_MSG_CLUSTER_DECONFIGURED = 0x400030b;
inline constexpr unsigned long NX_MSG_CLUSTER_DECONFIGURE_FAILED = 0x400030c;
inline constexpr unsigned long NX_MSG_CLUSTER_DECONFIGURE_FAILED_TEXT = 0x400030d;
inline constexpr unsigned long NX_MSG_CLUSTER_HEADLINE_CONFIGURE = 0x4000314;
inline constexpr unsigned long NX_MSG_CLUSTER_HEADLINE_DECONFIGURE = 0x4000315;
inline constexpr unsigned long NX_MSG_CLUSTER_HEADLINE_HUBNODE_CONFIGURE = 0x4000316;
inline constexpr unsigned long NX_MSG_CLUSTER_HEADLINE_HUBNODE_DECONFIGURE = 0x4000317;
inline constexpr unsigned long NX_MSG_CLUSTER_NODES_DONE = 0x4000318;
inline constexpr unsigned long NX_MSG_CLUSTER_NODES_FAILED = 0x4000319;
inline constexpr unsigned long NX_MSG_CLUSTER_ERROR_LABEL = 0x400031a;
// Every node failed after the Hubnode's records were changed (group name).
inline constexpr unsigned long NX_MSG_CLUSTER_ONLY_HUBNODE_CHANGED = 0x4000490;
// The Hubnode refused the whole request without a text of its own.
inline constexpr unsigned long NX_MSG_CLUSTER_HUBNODE_REFUSED = 0x4000491;
// A reply carried no entry for the client asked (group name, node name).
inline constexpr unsigned long NX_MSG_CLUSTER_NO_REPLY_FOR_NODE = 0x4000492;
