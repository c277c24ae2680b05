#pragma once
// The content-indexing clouds of the domain (table APP_IndexCloud): the list
// of clouds, what the engine of one cloud reports of itself, the clouds that
// the install of a search-engine node adds, the settings it writes and the
// nodes (clients) of a cloud (APP_IndexCloudClient). Every call takes the
// caller's transaction last and never ends it. Results: 0 success, 100 when
// the cloud does not exist, anything else an error code whose text
// getErrorString gives. A text longer than its column is refused
// (NXDB_E_TEXT_TOO_LONG) and nothing is written.
#include <cstddef>
#include <list>
#include <string>

#include "platform/appmodel/ClientApplicationList.h"
#include "platform/db/DBValue.h"

class DBtran;

inline constexpr const char* NX_PROP_CONTENT_ANALYZER_CLOUD = "Content Analyzer Cloud";
inline constexpr const char* NX_PROP_CONTENT_ANALYZER_CLOUD_USER = "Content Analyzer Cloud User";

// Named operation for the fault-injection hook (every database call).
#define NXAM_OP_CONTENT_INDEX_ENGINE "ContentIndexEngine"

// Engine type of the clouds of an outside enterprise search engine, which
// search-engine nodes create and join; other clouds have engine type 0.
inline constexpr int NX_CLOUD_ENGINE_SEARCH = 1;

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
    int getCloudList(std::list<unsigned long>& ids, std::list<std::string>& names, int option, std::string& errorText,
                     DBtran* tran);
    // The URL of the administration interface of the cloud's engine, and
    // its version text (both empty when the engine reported none).
    int getAdminURL(std::string& url, DBtran* tran);
    int getVersion(std::string& version, DBtran* tran);

    // Makes the client a node of the domain's content-analyzer cloud
    // (`configure`), or takes it out (0 also when it was none): the client
    // properties NX_PROP_CONTENT_ANALYZER_CLOUD and, with it, the user who
    // configured it.
    int configureContentAnalyzerCloud(unsigned long clientId, int userId, bool configure, DBtran* tran);

    // The live search-engine cloud (engine type NX_CLOUD_ENGINE_SEARCH) of
    // that name, compared without regard to case: 0 and it becomes the
    // engine's cloud, 100 when there is none.
    int getCloudFromName(const std::string& name, DBtran* tran);
    // Adds a live cloud of the name with the engine type and index type given
    // and makes it the engine's cloud. `created` is the time it was added.
    int addCloud(const std::string& name, const std::string& description, int engineType, int indexType,
                 long long created, std::string& errorText, DBtran* tran);
    // Settings of the engine's cloud; 100 when that cloud does not exist.
    int setIndexProfileVersion(int version, DBtran* tran);
    int setIndexProfileFlags(long long flags, DBtran* tran);
    int setQARhostName(const std::string& host, DBtran* tran);
    int setAdminURL(const std::string& url, DBtran* tran);
    int setVersion(const std::string& version, DBtran* tran);
    int setCIStagingFolder(const std::string& folder, DBtran* tran);
    int setCIStagingFolderUserName(const std::string& name, DBtran* tran);
    // The password in its stored (encrypted) form; any other text is refused
    // (NXDB_E_FORMAT).
    int setCIStagingFolderPassword(const std::string& password, DBtran* tran);
    // Makes the client a node of the engine's cloud with its client-type
    // bits (a node that is one already gets the new bits).
    int addCloudClient(unsigned long clientId, int clientType, std::string& errorText, DBtran* tran);

    // Widths of the texts that the settings keep.
    static constexpr std::size_t kNameWidth = 510;
    static constexpr std::size_t kDescriptionWidth = 1024;
    static constexpr std::size_t kHostWidth = 1023;
    static constexpr std::size_t kAdminURLWidth = 2048;
    static constexpr std::size_t kVersionWidth = 255;
    static constexpr std::size_t kFolderWidth = 1023;
    static constexpr std::size_t kUserNameWidth = 255;
    static constexpr std::size_t kPasswordWidth = 1023;

private:
    int readColumn(const char* sql, std::string& value, DBtran* tran);
    // Writes one setting (a column of APP_IndexCloud) of the engine's cloud.
    int writeColumn(const char* column, const DBValue& value, DBtran* tran);
    int writeText(const char* column, const std::string& value, std::size_t width, DBtran* tran);

    unsigned long m_cloudId = 0;
};
