#pragma once
// A domain (Orbis) of this Hubnode's database, by its id, and its four
// certificate items (table APP_OrbisCertificate): the certificate
// authority's certificate and private key, and the domain's own certificate
// and private key. Certificates are PEM text; a private key is taken and
// handed out only in the stored form of NXPassword (its PEM text encrypted
// under the domain key): a setter refuses any other text.
//
// Every call takes the caller's transaction last and never ends it. Results:
// 0 done; 100 when the domain has no certificate items yet (a getter); else
// an error code of the database layer (NXDB_E_FORMAT for a private key that
// is not in its stored form).
#include <string>

class DBtran;

// Named operations for the fault-injection hook: one per getter and setter,
// named after it ("NXOrbis::get_ca_certificate", ...).
#define NXAM_OP_ORBIS_PREFIX "NXOrbis::"

class NXOrbis {
public:
    explicit NXOrbis(int orbisId) : m_orbisId(orbisId) {}

    int getOrbisId() const { return m_orbisId; }

    // The item as stored; an item not made yet is empty (with result 0 when
    // another item of the domain was made, 100 when none was).
    int get_ca_certificate(std::string& text, DBtran* tran);
    int get_ca_rsa_private(std::string& text, DBtran* tran);
    int get_orbis_certificate(std::string& text, DBtran* tran);
    int get_orbis_rsa_private(std::string& text, DBtran* tran);

    int set_ca_certificate(const std::string& text, DBtran* tran);
    int set_ca_rsa_private(const std::string& text, DBtran* tran);
    int set_orbis_certificate(const std::string& text, DBtran* tran);
    int set_orbis_rsa_private(const std::string& text, DBtran* tran);

private:
    enum class Item;
    int get(Item item, std::string& text, DBtran* tran);
    int set(Item item, const std::string& text, DBtran* tran);

    int m_orbisId;
};
