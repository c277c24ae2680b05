// The product catalogue loaded into a new domain: the application types and
// package maps that installs need.
#include "host/nxhubd/NXHubCatalogue.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/db/DBBackend.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/db/NXDBQuery.h"

namespace {

// The files of the catalogue: `path` itself, or the .sql files of the
// directory `path` in the order of their names. Empty when there is none.
std::vector<std::string> catalogueFiles(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec))
        return {path};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.path().extension() == ".sql" && entry.is_regular_file(ec))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

bool NXHubLoadProductCatalogueIfNewDomain(const std::string& file, DBtran& tran, bool& loaded, std::string& error)
{
    loaded = false;
    NXDBRows rows;
    std::string why;
    int rc = NXDBQuery(&tran, "SELECT 1 FROM SEC_User LIMIT 1", {}, &rows, &why);
    if (rc == NXDB_OK)
        return true;
    if (rc != NXDB_NO_ROW) {
        error = "cannot read the user accounts of the domain database: " + why;
        return false;
    }

    const std::vector<std::string> files = catalogueFiles(file);
    if (files.empty()) {
        error = "cannot read the product catalogue " + file + ": it has no .sql file";
        return false;
    }
    NXDBConnection* connection = tran.connection();
    if (!connection) {
        error = "the product catalogue needs an open transaction";
        return false;
    }
    for (const std::string& part : files) {
        std::ifstream in(part, std::ios::binary);
        std::ostringstream text;
        if (in)
            text << in.rdbuf();
        if (!in || text.str().empty()) {
            error = "cannot read the product catalogue " + part;
            return false;
        }
        // The catalogue is a file of the installation, like the schema
        // files: statements without values.
        if (connection->backend().execScript(text.str()) != NXDB_OK) {
            error = "cannot load the product catalogue " + part + ": " + connection->backend().lastError();
            return false;
        }
    }
    loaded = true;
    return true;
}
