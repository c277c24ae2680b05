#pragma once
// One package of each package handler family that the domain's product
// catalogue lists, as an installer installs it: the package, what its
// install request carries for the handler, the text the configuration read
// back gives, and the rows its install writes and its de-configuration
// leaves. The in-process run of the handlers and the
// service's end-to-end run both check this table, so that the two cannot
// tell different stories. The domain's product catalogue (data/catalogue/)
// has the package map row of each package here.
#include <functional>
#include <string>
#include <vector>

// A row the family's handler writes: a query of one value, where "{client}"
// stands for the client's id, and its value after each step.
struct NXFamilyRowCheck {
    std::string query;
    std::string installed;
    std::string deconfigured;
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
};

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
        return "SELECT coalesce(max(attrVal), '<unset>') FROM APP_ClientProp WHERE clientId = {client} AND attrName = '" +
               name + "'";
    };
    const auto liveAgents = [](int appType) {
        // Bit 1 of the status marks a deleted agent.
        return "SELECT count(*) FROM APP_STXName WHERE clientId = {client} AND appTypeId = " + std::to_string(appType) +
               " AND (status & 1) = 0";
    };

    const std::string indexCache = "family-index-cache-secret";
    const std::string directory = "family-directory-secret";
    const std::string sql = "family-sql-account-secret";
    const std::string mailbox = "family-mailbox-secret";
    const std::string ndmp = "family-ndmp-secret";
    const std::string access = "family-document-access";
    const std::string webServer = "web-admin:family-web-secret";

    const std::string indexCacheStored = storedForm(indexCache);
    const std::string directoryStored = storedForm(directory);
    const std::string sqlStored = storedForm(sql);
    const std::string mailboxStored = storedForm(mailbox);
    const std::string ndmpStored = storedForm(ndmp);
    const std::string accessStored = storedForm(access);

    return {
        {"NXFileSystem", 1, "", {}, "<packages packageId=\"1\"", "",
         {{liveAgents(33), "1", "0"},
          {"SELECT count(*) FROM APP_InstanceName WHERE clientId = {client} AND appTypeId = 33 AND deleted = 0", "1",
           "0"}}},
        {"NXMediaAgent", 51,
         "<mediaAgent><indexCacheLocation path=\"/opt/ma/ic\"><userAccount userName=\"svc\" domainName=\"corp\" "
         "password=\"" + indexCacheStored + "\"/></indexCacheLocation></mediaAgent>",
         {indexCache}, "path=\"/opt/ma/ic\"", indexCacheStored,
         {{"SELECT count(*) FROM MM_MediaAgent WHERE clientId = {client}", "1", "0"},
          {"SELECT coalesce(max(path || '|' || account), '') FROM MM_IndexCache WHERE clientId = {client}",
           "/opt/ma/ic|corp/svc", "/opt/ma/ic|corp/svc"}}},
        {"NXExchangeAgent", 155,
         "<serverInfo serverName=\"exch01\" version=\"12\"/><exchangeProfile mailboxName=\"svc-box\" "
         "profileName=\"Outlook\"><account userName=\"svc\" domainName=\"corp\" password=\"" + mailboxStored +
             "\"/></exchangeProfile>",
         {mailbox}, "mailboxName=\"svc-box\"", mailboxStored,
         {{liveAgents(75), "1", "0"},
          {"SELECT coalesce(max(serverName || '|' || userName || '|' || mailboxName), '') FROM APP_InstanceName "
           "WHERE clientId = {client} AND appTypeId = 75 AND deleted = 0",
           "exch01|corp/svc|svc-box", ""}}},
        {"NXWebSearchServer", 252,
         "<webSearchServer webSitePort=\"81\" apachePort=\"80\" searchSvcWebAlias=\"SearchSvc\" "
         "xmlViewWebAlias=\"XmlView\"/>",
         {}, "searchSvcWebAlias=\"SearchSvc\"", "",
         {{clientProperty("Web Search Server Web Site Port"), "81", "81"},
          {clientProperty("Web Search Server Search Service Web Alias"), "SearchSvc", "SearchSvc"}}},
        {"NXIndexingServer", 263, "<indexGateway webSitePort=\"8090\" searchWebAlias=\"Gateway\"/>", {}, "", "",
         {{clientProperty("Index Gateway Web Site Port"), "8090", "<unset>"},
          {clientProperty("Index Gateway Search Web Alias"), "Gateway", "<unset>"}}},
        {"NXWebServerLite", 272, "<fileCacheServer webSitePort=\"8181\" webServiceAlias=\"FileCache\"/>", {},
         "webServiceAlias=\"FileCache\"", "",
         {{clientProperty("File Cache Server Web Service Alias"), "FileCache", "FileCache"},
          {clientProperty("File Cache Server Web Service Port"), "8181", "8181"}}},
        {"NXSnapVaultOpenSystemsEnabler", 305,
         "<snapVaultEnabler><NDMPUserAccount userName=\"ndmp\" password=\"" + ndmpStored + "\"/></snapVaultEnabler>",
         {ndmp}, "userName=\"ndmp\"", ndmpStored,
         {{"SELECT count(*) FROM MM_NDMPHost WHERE clientId = {client}", "1", "0"},
          {"SELECT coalesce(max(userName), '') FROM MM_NDMPHost WHERE clientId = {client}", "ndmp", ""}}},
        {"NXSQL", 353,
         "<sqlAgent instanceAutoDiscovery=\"1\"><userAccount userName=\"sa\" password=\"" + sqlStored +
             "\"/></sqlAgent>",
         {sql}, "instanceAutoDiscovery=\"1\"", "",
         {{liveAgents(82), "1", "0"}, {agentProperty(82, "SQL User Name"), "sa", "sa"}}},
        {"NXSRMExchange", 403, "<srmExchange webServerCredentials=\"" + webServer + "\"/>", {webServer},
         "<srmExchange", "",
         {{liveAgents(79), "1", "0"},
          {"SELECT count(*) FROM APP_InstanceName WHERE clientId = {client} AND appTypeId = 79 AND deleted = 0 AND "
           "xmlPropsScrambled LIKE '{NXPW%'",
           "1", "0"}}},
        {"NXActiveDirectory", 703,
         "<activeDirectory><userAccount userName=\"svc\" password=\"" + directoryStored +
             "\" domainName=\"CORP\"/></activeDirectory>",
         {directory}, "userName=\"svc\"", directoryStored,
         {{liveAgents(41), "1", "0"}, {agentProperty(41, "Agent Account User"), "CORP/svc", "CORP/svc"}}},
        {"NXClinicalImageArchiving", 752, "<clinicalImageArchiving archivingPort=\"104\"/>", {}, "", "",
         {{clientProperty("Clinical Archiving Port"), "104", "104"}}},
        {"NXMongoDatabase", 952, "<mongoDB instanceName=\"docs\" pAccess=\"" + accessStored + "\" port=\"27017\"/>",
         {access}, "", "",
         {{clientProperty("Document Database Instance"), "docs", "docs"},
          {clientProperty("Document Database Port"), "27017", "27017"}}},
        {"NXMessageQueue", 954, "<messageQueue brokerPort=\"61616\"><broker name=\"mq1\"/></messageQueue>", {}, "", "",
         {{"SELECT count(*) FROM APP_ClientProp WHERE clientId = {client} AND attrName = 'Message Queue Config' AND "
           "attrVal LIKE '%brokerPort=\"61616\"%<broker name=\"mq1\"/>%'",
           "1", "1"}}},
    };
}
