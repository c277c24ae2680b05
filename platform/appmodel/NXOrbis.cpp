// A domain (Orbis) of this Hubnode's database and its four certificate items,
// the private keys kept in stored form.
#include "platform/appmodel/NXOrbis.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Stores and fetches four texts of one domain in a single row of APP_OrbisCertificate, keyed by
// orbisId. The public methods only choose an Item; the private get and set use it as an index into
// kItems and kSetNames, which supply the statement, the name for the fault-injection hook and the
// private-key mark. The enumerators must therefore stand in the same order as both tables, or an
// item would reach another one's column. Only set checks the form of a private key; get hands out
// the column as it is.
enum class NXOrbis::Item { CaCertificate, CaPrivateKey, OrbisCertificate, OrbisPrivateKey };

namespace {

struct ItemSql {
    const char* name; // the operation's name for the fault-injection hook
    const char* select;
    // Binds the id first and the text second, the order set passes them in. The first item set
    // creates the domain's row; later ones change just their own column, so the other items are
    // kept.
    const char* upsert;
    // Read by set only, to decide whether the text must be in stored form.
    bool privateKey;
};

// Column names are fixed here, one statement per item; only values are bound.
constexpr ItemSql kItems[] = {
    {NXAM_OP_ORBIS_PREFIX "get_ca_certificate", "SELECT caCertificate FROM APP_OrbisCertificate WHERE orbisId = ?",
     "INSERT INTO APP_OrbisCertificate (orbisId, caCertificate) VALUES (?, ?) "
     "ON CONFLICT (orbisId) DO UPDATE SET caCertificate = excluded.caCertificate",
     false},
    {NXAM_OP_ORBIS_PREFIX "get_ca_rsa_private", "SELECT caPrivateKey FROM APP_OrbisCertificate WHERE orbisId = ?",
     "INSERT INTO APP_OrbisCertificate (orbisId, caPrivateKey) VALUES (?, ?) "
     "ON CONFLICT (orbisId) DO UPDATE SET caPrivateKey = excluded.caPrivateKey",
     true},
    {NXAM_OP_ORBIS_PREFIX "get_orbis_certificate",
     "SELECT orbisCertificate FROM APP_OrbisCertificate WHERE orbisId = ?",
     "INSERT INTO APP_OrbisCertificate (orbisId, orbisCertificate) VALUES (?, ?) "
     "ON CONFLICT (orbisId) DO UPDATE SET orbisCertificate = excluded.orbisCertificate",
     false},
    {NXAM_OP_ORBIS_PREFIX "get_orbis_rsa_private", "SELECT orbisPrivateKey FROM APP_OrbisCertificate WHERE orbisId = ?",
     "INSERT INTO APP_OrbisCertificate (orbisId, orbisPrivateKey) VALUES (?, ?) "
     "ON CONFLICT (orbisId) DO UPDATE SET orbisPrivateKey = excluded.orbisPrivateKey",
     true},
};

// Indexed with the same number as kItems, so a new item needs an entry at the same position in
// both.
const char* const kSetNames[] = {
    NXAM_OP_ORBIS_PREFIX "set_ca_certificate",
    NXAM_OP_ORBIS_PREFIX "set_ca_rsa_private",
    NXAM_OP_ORBIS_PREFIX "set_orbis_certificate",
    NXAM_OP_ORBIS_PREFIX "set_orbis_rsa_private",
};

// Tells the form by its prefix alone; the rest of the text is not parsed here.
bool isStoredForm(const std::string& text)
{
    return text.starts_with("{NXPW3}") || text.starts_with("{NXPW8}");
}

} // namespace

int NXOrbis::get(Item item, std::string& text, DBtran* tran)
{
    const ItemSql& sql = kItems[static_cast<int>(item)];
    if (int rc = NxFaultInjection::check(sql.name))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(tran, sql.select, {DBValue(m_orbisId)}, &rows);
    // Without a row for the domain there is no rows[0] to read: the code goes back to the caller
    // and text keeps its content.
    if (rc == NXDB_OK)
        text = rows[0][0].s;
    return rc;
}

int NXOrbis::set(Item item, const std::string& text, DBtran* tran)
{
    const int index = static_cast<int>(item);
    if (int rc = NxFaultInjection::check(kSetNames[index]))
        return rc;
    // An empty text passes, so a private key can be cleared. A key given as plain PEM text returns
    // NXDB_E_FORMAT before the statement runs; certificates are not tested.
    if (kItems[index].privateKey && !text.empty() && !isStoredForm(text))
        return NXDB_E_FORMAT;
    return NXDBQuery(tran, kItems[index].upsert, {DBValue(m_orbisId), DBValue(text)}, nullptr);
}

int NXOrbis::get_ca_certificate(std::string& text, DBtran* tran)
{
    return get(Item::CaCertificate, text, tran);
}
int NXOrbis::get_ca_rsa_private(std::string& text, DBtran* tran)
{
    return get(Item::CaPrivateKey, text, tran);
}
int NXOrbis::get_orbis_certificate(std::string& text, DBtran* tran)
{
    return get(Item::OrbisCertificate, text, tran);
}
int NXOrbis::get_orbis_rsa_private(std::string& text, DBtran* tran)
{
    return get(Item::OrbisPrivateKey, text, tran);
}
int NXOrbis::set_ca_certificate(const std::string& text, DBtran* tran)
{
    return set(Item::CaCertificate, text, tran);
}
int NXOrbis::set_ca_rsa_private(const std::string& text, DBtran* tran)
{
    return set(Item::CaPrivateKey, text, tran);
}
int NXOrbis::set_orbis_certificate(const std::string& text, DBtran* tran)
{
    return set(Item::OrbisCertificate, text, tran);
}
int NXOrbis::set_orbis_rsa_private(const std::string& text, DBtran* tran)
{
    return set(Item::OrbisPrivateKey, text, tran);
}
