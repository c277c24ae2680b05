#include "host/nxhubd/NXHubCatalogue.h"

#include <fstream>
#include <sstream>

#include "platform/db/DBBackend.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/db/NXDBQuery.h"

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

    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || text.str().empty()) {
        error = "cannot read the product catalogue " + file;
        return false;
    }
    NXDBConnection* connection = tran.connection();
    if (!connection) {
        error = "the product catalogue needs an open transaction";
        return false;
    }
    // The catalogue is a file of the installation, like the schema files:
    // statements without values.
    if (connection->backend().execScript(text.str()) != NXDB_OK) {
        error = "cannot load the product catalogue " + file + ": " + connection->backend().lastError();
        return false;
    }
    loaded = true;
    return true;
}
