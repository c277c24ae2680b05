#pragma once
// The content-indexing clouds of the domain (table APP_IndexCloud): the list
// of clouds, and what the engine of one cloud reports of itself. Every call
// takes the caller's transaction last and never ends it. Results: 0 success,
// 100 when the cloud does not exist, anything else an error code whose text
// getErrorString gives.
#include <list>
#include <string>

#include "platform/appmodel/ClientApplicationList.h"

class DBtran;

inline constexpr const char* NX_PROP_CONTENT_ANALYZER_CLOUD = "Content Analyzer Cloud";
inline constexpr const char* NX_PROP_CONTENT_ANALYZER_CLOUD_USER = "Content Analyzer Cloud User";

// Named operation for the fault-injection hook (every database call).
#define NXAM_OP_CONTENT_INDEX_ENGINE "ContentIndexEngine"

class ComponentLookup : public AdaptersBase {};

class ContentIndexEngine : public ComponentLookup {
public:
    ContentIndexEngine() = default;

    unsigned long getCloudId() const { return m_cloudId; }
    void setCloudId(unsigned long cloudId) { m_cloudId = cloudId; }

    // The live clouds (deleted ones left out), in id order, as parallel lists
    // of ids and names appended to; an empty list is a success. The int
    // option is accepted and not used. On an error its text is also put into
    // `errorText`.
    int getCloudList(std::list<unsigned long>& ids, std::list<std::string>& names, int option,
                     std::string& errorText, DBtran* tran);
    // The URL of the administration interface of the cloud's engine, and
    // its version text (both empty when the engine reported none).
    int getAdminURL(std::string& url, DBtran* tran);
    int getVersion(std::string& version, DBtran* tran);

    // Makes the client a node of the domain's content-analyzer cloud
    // (`configure`), or takes it out (0 also when it was none): the client
    // properties NX_PROP_CONTENT_ANALYZER_CLOUD and, with it, the user who
    // configured it.
    int configureContentAnalyzerCloud(unsigned long clientId, int userId, bool configure, DBtran* tran);

private:
    int readColumn(const char* sql, std::string& value, DBtran* tran);

    unsigned long m_cloudId = 0;
};
