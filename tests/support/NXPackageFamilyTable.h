#pragma once
// One package of each package handler family, as an installer installs it:
// the package, what its install request carries for the handler, the text
// the configuration read back gives, and the rows its install writes and its
// de-configuration leaves. The in-process run of the handlers and the
// service's end-to-end run both check this table, so that the two cannot
// tell different stories. The domain's product catalogue (data/catalogue/)
// has the package map row of each package here.
//
// Each family installs on a client of its own named "fam-<package id>", so
// that a package whose node names another client (the web server of a
// console) names the client of an earlier row of the table.
//
// Not in the table: the handlers that NXHandlersWithoutFamily lists, with why.
// The packages of the package factory's table that the catalogue gives no
// package-map row are listed by NXPackagesWithoutCatalogueRows, with why;
// an install of one of them is refused as having none.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A row the family's handler writes: a query of one value, where "{client}"
// stands for the client's id, and its value after each step.
struct NXFamilyRowCheck {
    std::string query;
    std::string installed;
    std::string deconfigured;
    // For a row of the domain that only a requester admitted for the
    // Hubnode's own client writes: its value after each step when the
    // requester is a remote installer admitted only for its new client;
    // "" when such a requester writes the row too.
    std::string byRemoteInstaller = "";
};

struct NXPackageFamily {
    std::string handler; // the class the package factory builds for the package
    int packageId = 0;
    // The handler's node inside <components>, after the package's own
    // element; "" when the package takes none.
    std::string node;
    // Secrets the node carries, in plain text (a password given in its
    // stored form is listed by its plain text): never in the clear in a log,
    // the database or a file.
    std::vector<std::string> secrets;
    // A text of the configuration read back, for any requester admitted for
    // the client.
    std::string readBack;
    // A stored secret that only an admitted requester gets back; "" none.
    std::string readBackSecret;
    std::vector<NXFamilyRowCheck> rows;
    // The operating-system family of the client it installs on: "Windows",
    // or "Unix" for a package of the other operating systems only.
    std::string os = "Windows";
    // Packages the same request installs before this one, because its
    // handler works on what theirs writes (the advanced file system on the
    // file-system agent).
    std::vector<int> with = {};
    // Where the node holds its first secret ("sqlAgent/userAccount/@password"),
    // as a refusal of it names it; "" when the node holds none.
    std::string secretAt = "";
    // The stored form of that secret as the node holds it.
    std::string secretStored = "";
    // Whether the node keeps that secret as an opaque text (web-server
    // credentials): taken in any form, plain text included.
    bool opaqueSecret = false;
    // A node the handler refuses, and the end of the answer's text that
    // names why (its package's name comes first); "" when none is listed.
    std::string refusedNode = "";
    std::string refusedSays = "";
};

// The node of `family` with its first secret given as `value` instead of
// the stored form the table made.
inline std::string nxFamilyNodeWith(const NXPackageFamily& family, const std::string& value)
{
    std::string node = family.node;
    const std::size_t at = node.find(family.secretStored);
    if (!family.secretStored.empty() && at != std::string::npos)
        node.replace(at, family.secretStored.size(), value);
    return node;
}

// A stored form that does not decrypt under this domain's key, as a client
// moved from another domain would bring: `stored` with one character of its
// cipher text changed.
inline std::string nxForeignStoredForm(const std::string& stored)
{
    std::string out = stored;
    const std::size_t at = out.size() / 2;
    out[at] = out[at] == 'A' ? 'B' : 'A';
    return out;
}

// The four forms in which a family's secret is sent: its stored form and
// its transport form install; its plain text and a stored form that does
// not decrypt here are refused and nothing of the entry is written. An
// opaque secret installs in plain text too, and is kept encrypted (the
// stored form of another key, an opaque text like any other, is left out:
// it is kept as the text it is, not as the secret).
struct NXFamilySecretForm {
    std::string form;
    std::string value;
    bool installs;
};
inline std::vector<NXFamilySecretForm> nxFamilySecretForms(const std::string& plain, const std::string& stored,
                                                           bool opaque = false)
{
    if (opaque)
        return {
            {"stored form", stored, true}, {"transport form", "{NXPLAIN}" + plain, true}, {"plain text", plain, true}};
    return {{"stored form", stored, true},
            {"transport form", "{NXPLAIN}" + plain, true},
            {"plain text", plain, false},
            {"stored form of another key", nxForeignStoredForm(stored), false}};
}

// The name of the client that `family` installs on.
inline std::string nxFamilyClient(const NXPackageFamily& family)
{
    return "fam-" + std::to_string(family.packageId);
}

// The query of `row` for client `clientId`.
inline std::string nxFamilyQuery(const std::string& query, long long clientId)
{
    std::string out = query;
    const std::string mark = "{client}";
    for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at))
        out.replace(at, mark.size(), std::to_string(clientId));
    return out;
}

// The table; `storedForm` gives the stored form of a password under the
// domain's key (the form installers send).
inline std::vector<NXPackageFamily> NXPackageFamilies(const std::function<std::string(const std::string&)>& storedForm)
{
    const auto agentProperty = [](int appType, const std::string& name) {
        return "SELECT p.attrVal FROM APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId "
               "WHERE s.clientId = {client} AND s.appTypeId = " +
               std::to_string(appType) + " AND p.attrName = '" + name + "'";
    };
    const auto clientProperty = [](const std::string& name) {
        return "SELECT coalesce(max(attrVal), '<unset>') FROM APP_ClientProp WHERE clientId = {client} AND attrName = "
               "'" +
               name + "'";
    };
    const auto liveAgents = [](int appType) {
        // Bit 1 of the status marks a deleted agent.
        return "SELECT count(*) FROM APP_STXName WHERE clientId = {client} AND appTypeId = " + std::to_string(appType) +
               " AND (status & 1) = 0";
    };

    // "server|user|mailbox" of the client's live instance of the agent.
    const auto mailInstance = [](int appType) {
        return "SELECT coalesce(max(serverName || '|' || userName || '|' || mailboxName), '') FROM APP_InstanceName "
               "WHERE clientId = {client} AND appTypeId = " +
               std::to_string(appType) + " AND deleted = 0";
    };
    // The name of the client whose id the client property holds.
    const auto clientNamed = [](const std::string& name) {
        return "SELECT coalesce(max(c.name), '<unset>') FROM APP_ClientProp p JOIN APP_Client c ON c.id = p.attrVal "
               "WHERE p.clientId = {client} AND p.attrName = '" +
               name + "'";
    };
    // Live instances of the agent that are not the default one.
    const auto liveInstances = [](int appType) {
        return "SELECT count(*) FROM APP_InstanceName WHERE clientId = {client} AND appTypeId = " +
               std::to_string(appType) + " AND deleted = 0";
    };
    // A setting of the default subclient of the client's agent.
    const auto defaultSubclientSetting = [](int appType, const std::string& name) {
        return "SELECT coalesce(max(p.attrVal), '<unset>') FROM APP_SubclientProp p JOIN APP_Subclient s ON s.id = "
               "p.subclientId JOIN APP_BackupSetName b ON b.id = s.backupSetId JOIN APP_InstanceName i ON i.id = "
               "b.instanceId WHERE i.clientId = {client} AND i.appTypeId = " +
               std::to_string(appType) + " AND s.isDefault = 1 AND b.isDefault = 1 AND p.attrName = '" + name + "'";
    };
    const auto snapEngines = [](const std::string& name) {
        return "SELECT count(*) FROM RM_SnapEngineInfo WHERE name = '" + name + "'";
    };
    const auto clientGroup = [](const std::string& name) {
        return "SELECT count(*) FROM APP_ClientGroup WHERE name = '" + name + "'";
    };
    const auto account = [](const std::string& element, const std::string& user, const std::string& password,
                            const std::string& domain) {
        return "<" + element + "><userAccount userName=\"" + user + "\" password=\"" + password + "\"" +
               (domain.empty() ? std::string() : " domainName=\"" + domain + "\"") + "/></" + element + ">";
    };
    const auto profile = [](const std::string& mailbox, const std::string& password) {
        return "<serverInfo serverName=\"exch01\" version=\"12\"/><exchangeProfile mailboxName=\"" + mailbox +
               "\" profileName=\"Outlook\"><account userName=\"svc\" domainName=\"corp\" password=\"" + password +
               "\"/></exchangeProfile>";
    };

    const std::string indexCache = "family-index-cache-secret";
    const std::string directory = "family-directory-secret";
    const std::string sql = "family-sql-account-secret";
    const std::string mailbox = "family-mailbox-secret";
    const std::string ndmp = "family-ndmp-secret";
    const std::string access = "family-document-access";
    const std::string webServer = "web-admin:family-web-secret";
    const std::string webServerStored = storedForm(webServer);
    const std::string sharePoint = "family-remote-sql-secret";
    const std::string mailDatabase = "family-mail-database-secret";
    const std::string mailboxAgent = "family-mailbox-agent-secret";
    const std::string publicFolder = "family-public-folder-secret";
    const std::string folderArchiver = "family-folder-archiver-secret";
    const std::string mailboxArchiver = "family-mailbox-archiver-secret";
    const std::string netWare = "family-network-fs-secret";
    const std::string groupware = "family-groupware-secret";
    const std::string tree = "family-directory-tree-secret";

    const std::string indexCacheStored = storedForm(indexCache);
    const std::string directoryStored = storedForm(directory);
    const std::string sqlStored = storedForm(sql);
    const std::string mailboxStored = storedForm(mailbox);
    const std::string ndmpStored = storedForm(ndmp);
    const std::string accessStored = storedForm(access);
    const std::string sharePointStored = storedForm(sharePoint);
    const std::string mailDatabaseStored = storedForm(mailDatabase);
    const std::string mailboxAgentStored = storedForm(mailboxAgent);
    const std::string publicFolderStored = storedForm(publicFolder);
    const std::string folderArchiverStored = storedForm(folderArchiver);
    const std::string mailboxArchiverStored = storedForm(mailboxArchiver);
    const std::string netWareStored = storedForm(netWare);
    const std::string groupwareStored = storedForm(groupware);
    const std::string treeStored = storedForm(tree);

    std::vector<NXPackageFamily> families = {
        {"NXFileSystem",
         1,
         "",
         {},
         "<packages packageId=\"1\"",
         "",
         {{liveAgents(33), "1", "0"},
          {"SELECT count(*) FROM APP_InstanceName WHERE clientId = {client} AND appTypeId = 33 AND deleted = 0", "1",
           "0"}}},
        {"NXMediaAgent",
         51,
         "<mediaAgent><indexCacheLocation path=\"/opt/ma/ic\"><userAccount userName=\"svc\" domainName=\"corp\" "
         "password=\"" +
             indexCacheStored + "\"/></indexCacheLocation></mediaAgent>",
         {indexCache},
         "path=\"/opt/ma/ic\"",
         indexCacheStored,
         {{"SELECT count(*) FROM MM_MediaAgent WHERE clientId = {client}", "1", "0"},
          {"SELECT coalesce(max(path || '|' || account), '') FROM MM_IndexCache WHERE clientId = {client}",
           "/opt/ma/ic|corp/svc", "/opt/ma/ic|corp/svc"}}},
        {"NXNDMPRemoteServer", 52, "", {}, "", "", {{liveAgents(95), "1", "0"}}},
        {"NXAnalytics",
         55,
         "",
         {},
         "",
         "",
         {{liveAgents(178), "1", "0"}, {clientGroup("Cloud Analytics Clients"), "1", "1"}}},
        {"NX3dfs", 56, "", {}, "", "", {{liveAgents(90), "1", "0"}}},
        {"NXSharePointAgent",
         101,
         "<sharePoint bDifferentialBackup=\"1\"><server serverName=\"sp01\" version=\"15\"/><SQLUserAccount "
         "userName=\"sqladm\" password=\"" +
             sharePointStored + "\" domainName=\"CORP\"/></sharePoint>",
         {sharePoint},
         "serverName=\"sp01\"",
         sharePointStored,
         {{liveAgents(84), "1", "0"},
          {agentProperty(84, "Remote SQL Server User Name"), "CORP/sqladm", "CORP/sqladm"}}},
        {"NXExchangeDB",
         151,
         "<serverInfo serverName=\"exch01\" version=\"12\"/><exchangeDB bDifferentialBackup=\"0\"><userAccount "
         "userName=\"dbsvc\" domainName=\"corp\" password=\"" +
             mailDatabaseStored + "\"/></exchangeDB>",
         {mailDatabase},
         "bDifferentialBackup=\"0\"",
         mailDatabaseStored,
         {{liveAgents(71), "1", "0"}, {mailInstance(71), "exch01|corp/dbsvc|", ""}}},
        {"NXExchangeMB",
         152,
         profile("mb-box", mailboxAgentStored),
         {mailboxAgent},
         "mailboxName=\"mb-box\"",
         mailboxAgentStored,
         {{liveAgents(72), "1", "0"}, {mailInstance(72), "exch01|corp/svc|mb-box", ""}}},
        {"NXExchangePF",
         153,
         profile("pf-box", publicFolderStored),
         {publicFolder},
         "mailboxName=\"pf-box\"",
         publicFolderStored,
         {{liveAgents(73), "1", "0"}, {mailInstance(73), "exch01|corp/svc|pf-box", ""}}},
        {"NXExchangeWebFolder",
         154,
         "<serverInfo serverName=\"webmail01\" version=\"12\"/>",
         {},
         "serverName=\"webmail01\"",
         "",
         {{liveAgents(74), "1", "0"}, {mailInstance(74), "webmail01||", ""}}},
        {"NXExchangeAgent",
         155,
         "<serverInfo serverName=\"exch01\" version=\"12\"/><exchangeProfile mailboxName=\"svc-box\" "
         "profileName=\"Outlook\"><account userName=\"svc\" domainName=\"corp\" password=\"" +
             mailboxStored + "\"/></exchangeProfile>",
         {mailbox},
         "mailboxName=\"svc-box\"",
         mailboxStored,
         {{liveAgents(75), "1", "0"},
          {"SELECT coalesce(max(serverName || '|' || userName || '|' || mailboxName), '') FROM APP_InstanceName "
           "WHERE clientId = {client} AND appTypeId = 75 AND deleted = 0",
           "exch01|corp/svc|svc-box", ""}}},
        {"NXExchangePFDataArchiver",
         157,
         profile("pfa-box", folderArchiverStored),
         {folderArchiver},
         "mailboxName=\"pfa-box\"",
         folderArchiverStored,
         {{liveAgents(77), "1", "0"}, {mailInstance(77), "exch01|corp/svc|pfa-box", ""}}},
        {"NXExchangeMBArchiver",
         158,
         profile("mba-box", mailboxArchiverStored),
         {mailboxArchiver},
         "mailboxName=\"mba-box\"",
         mailboxArchiverStored,
         {{liveAgents(78), "1", "0"}, {mailInstance(78), "exch01|corp/svc|mba-box", ""}}},
        {"NxLotusNotesDB",
         201,
         "<lotusNotesDB><instances instanceName=\"mail1\" path=\"D:/notes/mail1\"/></lotusNotesDB>",
         {},
         "path=\"D:/notes/mail1\"",
         "",
         {{liveAgents(85), "1", "0"}, {liveInstances(85), "1", "0"}}},
        {"NxLotusNotesDoc",
         202,
         "<lotusNotesDoc><instances instanceName=\"docs1\" path=\"D:/notes/docs1\"/></lotusNotesDoc>",
         {},
         "path=\"D:/notes/docs1\"",
         "",
         {{liveAgents(86), "1", "0"}, {liveInstances(86), "1", "0"}}},
        {"NXWebSearchServer",
         252,
         "<webSearchServer webSitePort=\"81\" apachePort=\"80\" searchSvcWebAlias=\"SearchSvc\" "
         "xmlViewWebAlias=\"XmlView\"/>",
         {},
         "searchSvcWebAlias=\"SearchSvc\"",
         "",
         {{clientProperty("Web Search Server Web Site Port"), "81", "81"},
          {clientProperty("Web Search Server Search Service Web Alias"), "SearchSvc", "SearchSvc"}}},
        {"NXOnlineContentIndexing", 253, "", {}, "", "", {{liveAgents(94), "1", "0"}}},
        {"NXWebSearchClient",
         255,
         "<webSearchClient endUserSearchUrl=\"http://fam-255/search\" adminUrl=\"http://fam-255/sadmin\" "
         "complianceSearchUrl=\"http://fam-255/compliance\" webSearchServerName=\"fam-252\" "
         "webSearchClientPort=\"80\" apachePort=\"8443\"/>",
         {},
         "endUserSearchUrl=\"http://fam-255/search\"",
         "",
         {{clientNamed("Web Search Client Web Server Client Id"), "fam-252", "fam-252"},
          {clientProperty("Web Search Client Port"), "80", "80"}}},
        {"NXContentIndexingServer",
         257,
         "<commonInfo><contentIndexingCloud cloudName=\"fam-index\"/></commonInfo><contentIndexingEngine "
         "firstNode=\"1\" basePort=\"8000\" version=\"5.3\" indexProfileFlags=\"4\" installDirectory=\"C:/fast\" "
         "indexDirectory=\"D:/fast\"/>",
         {},
         "cloudName=\"fam-index\"",
         "",
         {{liveAgents(83), "1", "0"},
          {"SELECT count(*) FROM APP_IndexCloudClient c JOIN APP_IndexCloud d ON d.id = c.cloudId WHERE c.clientId = "
           "{client} AND d.name = 'fam-index'",
           "1", "1"}}},
        {"NXIndexingServer",
         263,
         "<indexGateway webSitePort=\"8090\" searchWebAlias=\"Gateway\"/>",
         {},
         "",
         "",
         {{clientProperty("Index Gateway Web Site Port"), "8090", "<unset>"},
          {clientProperty("Index Gateway Search Web Alias"), "Gateway", "<unset>"}}},
        {"NXWebServerLite",
         272,
         "<fileCacheServer webSitePort=\"8181\" webServiceAlias=\"FileCache\"/>",
         {},
         "webServiceAlias=\"FileCache\"",
         "",
         {{clientProperty("File Cache Server Web Service Alias"), "FileCache", "FileCache"},
          {clientProperty("File Cache Server Web Service Port"), "8181", "8181"}}},
        {"NXQRAgent", 301, "", {}, "", "", {{liveAgents(96), "1", "0"}, {snapEngines("Generic snapshot"), "1", "1"}}},
        {"NXQREnabler", 304, "", {}, "", "", {{liveAgents(97), "1", "0"}, {snapEngines("VSS"), "1", "0"}}},
        {"NXSnapVaultOpenSystemsEnabler",
         305,
         "<snapVaultEnabler><NDMPUserAccount userName=\"ndmp\" password=\"" + ndmpStored + "\"/></snapVaultEnabler>",
         {ndmp},
         "userName=\"ndmp\"",
         ndmpStored,
         {{"SELECT count(*) FROM MM_NDMPHost WHERE clientId = {client}", "1", "0"},
          {"SELECT coalesce(max(userName), '') FROM MM_NDMPHost WHERE clientId = {client}", "ndmp", ""}}},
        {"NXDB2", 351, "", {}, "", "", {{liveAgents(81), "1", "0"}, {liveInstances(81), "1", "0"}}},
        {"NXSQL",
         353,
         "<sqlAgent instanceAutoDiscovery=\"1\"><userAccount userName=\"sa\" password=\"" + sqlStored +
             "\"/></sqlAgent>",
         {sql},
         "instanceAutoDiscovery=\"1\"",
         "",
         {{liveAgents(82), "1", "0"}, {agentProperty(82, "SQL User Name"), "sa", "sa"}}},
        {"NXSRMExchange",
         403,
         "<srmExchange webServerCredentials=\"" + webServerStored + "\"/>",
         {webServer},
         "<srmExchange",
         "",
         {{liveAgents(79), "1", "0"},
          {"SELECT count(*) FROM APP_InstanceName WHERE clientId = {client} AND appTypeId = 79 AND deleted = 0 AND "
           "xmlPropsScrambled LIKE '{NXPW%'",
           "1", "0"}}},
        {"NXFileReplication", 451, "", {}, "", "", {{liveAgents(60), "1", "0"}}},
        {"NXFileReplicationDriver",
         452,
         "<vlrDriver logFileLocation=\"C:/fr\" driveGuid=\"{7e1c}\"/>",
         {},
         "logFileLocation=\"C:/fr\"",
         "",
         {{liveAgents(61), "1", "0"}, {clientProperty("FLR Log File Location"), "C:/fr", "C:/fr"}}},
        {"NXWorkStationBackup", 454, "", {}, "", "", {{liveAgents(93), "1", "0"}}},
        {"NXSystemRecovery", 554, "", {}, "", "", {{liveAgents(92), "1", "0"}}},
        {"NXOrbisConsole", 701, "", {}, "", "", {{liveAgents(171), "1", "0"}}},
        {"NXFileSystemAdvanced",
         702,
         "",
         {},
         "",
         "",
         {{defaultSubclientSetting(33, "Deleted Item Retention Days"), "30", "30"},
          {defaultSubclientSetting(33, "Backup System State"), "1", "1"}},
         "Windows",
         {1}},
        {"NXActiveDirectory",
         703,
         "<activeDirectory><userAccount userName=\"svc\" password=\"" + directoryStored +
             "\" domainName=\"CORP\"/></activeDirectory>",
         {directory},
         "userName=\"svc\"",
         directoryStored,
         {{liveAgents(41), "1", "0"}, {agentProperty(41, "Agent Account User"), "CORP/svc", "CORP/svc"}}},
        {"NXFileSystemDM", 705, "", {}, "", "", {{liveAgents(80), "1", "0"}}},
        // An installer's install of a new client leaves the agent
        // de-configured until the console configures it.
        {"NXVirtualServerAgent",
         713,
         "",
         {},
         "",
         "",
         {{"SELECT count(*) FROM APP_STXName WHERE clientId = {client} AND appTypeId = 106", "1", "1"},
          {liveAgents(106), "0", "0"}}},
        {"NXWebConsole",
         726,
         "<webConsole webServerName=\"fam-252\" webUrl=\"https://fam-726/web\" "
         "webConsoleUrl=\"https://fam-726/console\" webConsolePort=\"443\" fileCacheServerName=\"fam-272\"/>",
         {},
         "webConsoleUrl=\"https://fam-726/console\"",
         "",
         {{clientNamed("Web Console Web Server Client Id"), "fam-252", "fam-252"},
          {clientNamed("Web Console File Cache Server Client Id"), "fam-272", "fam-272"},
          {clientProperty("Web Console Port"), "443", "443"}}},
        {"NXDiagnosticsAndUsageServer",
         727,
         "<hubnodeSurvey metricsReporting=\"1\"/>",
         {},
         "",
         "",
         {{liveAgents(172), "1", "0"},
          {"SELECT coalesce(max(value), '<unset>') FROM APP_GlobalParam WHERE name = "
           "'hubnodeMetricsReportingServerEnabled'",
           "1", "1", "<unset>"}}},
        {"NXAdminConsole",
         728,
         "<adminConsole webServerName=\"fam-252\" adminConsoleUrl=\"https://fam-728/admin\" "
         "adminConsolePort=\"8080\"/>",
         {},
         "adminConsoleUrl=\"https://fam-728/admin\"",
         "",
         {{clientNamed("Admin Console Web Server Client Id"), "fam-252", "fam-252"},
          {clientProperty("Admin Console Port"), "8080", "8080"}}},
        {"NXContentAnalyzer",
         729,
         "",
         {},
         "",
         "",
         {{liveAgents(177), "1", "0"},
          {clientGroup("Content Analyzer Clients"), "1", "1"},
          {clientProperty("Content Analyzer Cloud"), "1", "1"}}},
        {"NXClinicalImageArchiving",
         752,
         "<clinicalImageArchiving archivingPort=\"104\"/>",
         {},
         "",
         "",
         {{clientProperty("Clinical Archiving Port"), "104", "104"}}},
        {"NXMongoDatabase",
         952,
         "<mongoDB instanceName=\"docs\" pAccess=\"" + accessStored + "\" port=\"27017\"/>",
         {access},
         "",
         "",
         {{clientProperty("Document Database Instance"), "docs", "docs"},
          {clientProperty("Document Database Port"), "27017", "27017"}}},
        {"NXMessageQueue",
         954,
         "<messageQueue brokerPort=\"61616\"><broker name=\"mq1\"/></messageQueue>",
         {},
         "",
         "",
         {{"SELECT count(*) FROM APP_ClientProp WHERE clientId = {client} AND attrName = 'Message Queue Config' AND "
           "attrVal LIKE '%brokerPort=\"61616\"%<broker name=\"mq1\"/>%'",
           "1", "1"}}},
        {"NXSANVolume", 1103, "", {}, "", "", {{liveAgents(91), "1", "0"}}, "Unix"},
        {"NXUnipressServer", 1119, "", {}, "", "", {{liveAgents(175), "1", "0"}}, "Unix"},
        {"NXFileSystemNetWare",
         1121,
         account("netWareFileSystem", "nwsvc", netWareStored, ""),
         {netWare},
         "userName=\"nwsvc\"",
         netWareStored,
         {{liveAgents(42), "1", "0"}, {agentProperty(42, "Agent Account User"), "nwsvc", "nwsvc"}},
         "Unix"},
        {"NXGroupwiseDB",
         1122,
         account("groupwiseDB", "gwsvc", groupwareStored, ""),
         {groupware},
         "userName=\"gwsvc\"",
         groupwareStored,
         {{liveAgents(43), "1", "0"}, {agentProperty(43, "Agent Account User"), "gwsvc", "gwsvc"}},
         "Unix"},
        {"NXNovellNDS",
         1124,
         account("novellDirectoryServices", "ndssvc", treeStored, "TREE1"),
         {tree},
         "userName=\"ndssvc\"",
         treeStored,
         {{liveAgents(45), "1", "0"}, {agentProperty(45, "Directory Tree"), "TREE1", "TREE1"}},
         "Unix"},
        {"NXObjectServer",
         1129,
         "<objectServer webServiceUrl=\"https://fam-1129/obj\" webServicePort=\"8443\"/>",
         {},
         "webServiceUrl=\"https://fam-1129/obj\"",
         "",
         {{clientProperty("Object Server Web Service URL"), "https://fam-1129/obj", "https://fam-1129/obj"}},
         "Unix"},
    };
    const std::map<int, std::pair<std::string, std::string>> secretAt = {
        {51, {"mediaAgent/indexCacheLocation/userAccount/@password", indexCacheStored}},
        {101, {"sharePoint/SQLUserAccount/@password", sharePointStored}},
        {151, {"exchangeDB/userAccount/@password", mailDatabaseStored}},
        {152, {"exchangeProfile/account/@password", mailboxAgentStored}},
        {153, {"exchangeProfile/account/@password", publicFolderStored}},
        {155, {"exchangeProfile/account/@password", mailboxStored}},
        {157, {"exchangeProfile/account/@password", folderArchiverStored}},
        {158, {"exchangeProfile/account/@password", mailboxArchiverStored}},
        {305, {"snapVaultEnabler/NDMPUserAccount/@password", ndmpStored}},
        {353, {"sqlAgent/userAccount/@password", sqlStored}},
        {403, {"srmExchange/@webServerCredentials", webServerStored}},
        {703, {"activeDirectory/userAccount/@password", directoryStored}},
        {952, {"mongoDB/@pAccess", accessStored}},
        {1121, {"netWareFileSystem/userAccount/@password", netWareStored}},
        {1122, {"groupwiseDB/userAccount/@password", groupwareStored}},
        {1124, {"novellDirectoryServices/userAccount/@password", treeStored}},
    };
    for (NXPackageFamily& family : families)
        if (const auto at = secretAt.find(family.packageId); at != secretAt.end()) {
            family.secretAt = at->second.first;
            family.secretStored = at->second.second;
            family.opaqueSecret = family.packageId == 403;
        }
    // The object server's site needs its port: without it the install is
    // refused, and the answer says which value is missing.
    const std::map<int, std::pair<std::string, std::string>> refused = {
        {1129,
         {"<objectServer webServiceUrl=\"https://fam-1129/obj\" webServicePort=\"\"/>",
          " needs webServicePort in its objectServer node: the request gives none."}},
    };
    for (NXPackageFamily& family : families)
        if (const auto at = refused.find(family.packageId); at != refused.end()) {
            family.refusedNode = at->second.first;
            family.refusedSays = at->second.second;
        }
    return families;
}

// The handlers of packages/NXPackageHandlers.cpp that have no family row in
// NXPackageFamilies, and why.
inline std::map<std::string, std::string> NXHandlersWithoutFamily()
{
    return {
        {"NXHubnode", "its packages (20, 1020) are the Hubnode's own: the Hubnode's client comes with the "
                      "domain's first start, and the handler refuses an install from anyone but the Hubnode's own "
                      "installer before any of its install phases writes a row"},
        {"NXExchangePackage", "no package of the factory's table: it is built for the packages whose mail-server "
                              "configuration the configuration rule takes from their own handlers"},
    };
}

// Why a package of the package factory's table has no package-map row in the
// catalogue of a new domain.
enum class NXNoCatalogueRow {
    // The family's package for another operating system: the catalogue maps
    // one package of each family, the Windows one where the family has one.
    OtherOperatingSystem,
    // Another Windows package of a family whose first Windows package the
    // catalogue maps.
    OtherWindowsPackage,
    // The Hubnode's own package (see NXHandlersWithoutFamily).
    HubnodeOnly,
    // The add-on application: no agent of its own; its application type
    // comes with the request's add-on list.
    AddOn,
};

// The packages of the factory's table without a package-map row, each with
// its reason. Of a family's other packages, the catalogue maps the family's
// package of the family table.
inline std::map<int, NXNoCatalogueRow> NXPackagesWithoutCatalogueRows()
{
    using enum NXNoCatalogueRow;
    // Each with the family (and the package of it that the catalogue maps).
    return {
        {20, HubnodeOnly},            // Hubnode
        {1020, HubnodeOnly},          // Hubnode
        {1301, OtherOperatingSystem}, // media agent (51)
        {2003, OtherOperatingSystem}, // media agent (51)
        {1302, OtherOperatingSystem}, // NDMP remote server (52)
        {1307, OtherOperatingSystem}, // network storage server (56)
        {102, OtherWindowsPackage},   // collaboration server agent (101)
        {1051, OtherOperatingSystem}, // mail database (201)
        {203, OtherWindowsPackage},   // mail documents (202)
        {1052, OtherOperatingSystem}, // mail documents (202)
        {1053, OtherOperatingSystem}, // mail documents (202)
        {251, OtherWindowsPackage},   // content-indexing engine (257)
        {260, OtherWindowsPackage},   // content-indexing engine (257)
        {261, OtherWindowsPackage},   // content-indexing engine (257)
        {1174, OtherOperatingSystem}, // web search server (252)
        {1156, OtherOperatingSystem}, // indexing server (263)
        {1351, OtherOperatingSystem}, // snapshot agent (301)
        {303, OtherWindowsPackage},   // snapshot enabler (304)
        {306, OtherWindowsPackage},   // snapshot enabler (304)
        {307, OtherWindowsPackage},   // snapshot enabler (304)
        {706, OtherWindowsPackage},   // snapshot enabler (304)
        {1107, OtherOperatingSystem}, // snapshot enabler (304)
        {1116, OtherOperatingSystem}, // snapshot enabler (304)
        {1117, OtherOperatingSystem}, // snapshot enabler (304)
        {1115, OtherOperatingSystem}, // SnapVault enabler (305)
        {1207, OtherOperatingSystem}, // DB2 agent (351)
        {1212, OtherOperatingSystem}, // SQL Server agent (353)
        {1114, OtherOperatingSystem}, // file replication (451)
        {1113, OtherOperatingSystem}, // file replication driver (452)
        {1118, OtherOperatingSystem}, // console (701)
        {1101, OtherOperatingSystem}, // advanced file system (702)
        {1135, OtherOperatingSystem}, // web console (726)
        {1108, OtherOperatingSystem}, // content analyzer (729)
        {1604, OtherOperatingSystem}, // document database (952)
        {1602, OtherOperatingSystem}, // message queue (954)
        {2001, OtherOperatingSystem}, // network file system (1121)
        {2005, OtherOperatingSystem}, // network file system (1121)
        {2004, OtherOperatingSystem}, // groupware database (1122)
        {2002, OtherOperatingSystem}, // directory tree (1124)
        {3000, AddOn},                // add-on application
    };
}
