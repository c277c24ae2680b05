// Entity names of a request text: every entity that a request names only by
// id gets the name the domain records for it, so that whatever reads the
// request afterwards (the identity and trust checks of its client entries
// among them) sees the names it looks things up by.
#include <memory>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CNMessageWalk.h"
#include "platform/message/NXClientEntryAccess.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/message/XMLDecoder.h"

namespace {

// How one entity kind names its id and its name, and the query that gives
// the name of an id (one bound value, one text column).
struct EntityKind {
    std::uint32_t classId;
    CNFieldKey id;
    CNFieldKey name;
    // Ids below this are never converted.
    long long firstId;
    const char* nameById;
};

const EntityKind kKinds[] = {
    {NxEntities::ClientEntity::classId, NxEntities::ClientEntity::clientId, NxEntities::ClientEntity::clientName, 1,
     "SELECT name FROM APP_Client WHERE id = ?"},
    {NxEntities::ClientGroupEntity::classId, NxEntities::ClientGroupEntity::clientGroupId,
     NxEntities::ClientGroupEntity::name, 1, "SELECT name FROM APP_ClientGroup WHERE id = ?"},
    // Id 1 is the row "no storage policy assigned", never a policy.
    {NxEntities::StoragePolicyEntity::classId, NxEntities::StoragePolicyEntity::id,
     NxEntities::StoragePolicyEntity::name, 2, "SELECT name FROM APP_ArchGroup WHERE id = ? AND deleted = 0"},
    // The policies are backup sets of the Hubnode's own client (id 2) under
    // an agent whose application type is marked as the policies' agent, as
    // ConvertEntityNameToId finds them.
    {NxEntities::SubclientPolicyEntity::classId, NxEntities::SubclientPolicyEntity::id,
     NxEntities::SubclientPolicyEntity::name, 1,
     "SELECT b.name FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId "
     "JOIN APP_AppTypeProp p ON p.appTypeId = i.appTypeId "
     "WHERE b.id = ? AND i.clientId = 2 AND b.deleted = 0 AND i.deleted = 0 "
     "AND p.attrName = 'Subclient Policy Agent' AND p.attrVal = '1'"},
    {NxEntities::UserEntity::classId, NxEntities::UserEntity::userId, NxEntities::UserEntity::userName, 1,
     "SELECT CASE WHEN domainName = '' THEN login ELSE domainName || '/' || login END FROM SEC_User WHERE id = ?"},
};

const EntityKind* kindOf(const CNMessageBase& record)
{
    for (const EntityKind& kind : kKinds)
        if (kind.classId == record.getTagID())
            return &kind;
    return nullptr;
}

} // namespace

int NxInstallManagerDBReader::ConvertEntityIdToName1(std::string& xml, NXIMEntityNameClash* clash)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ENTITY_ID_TO_NAME_TEXT))
        return rc;
    std::unique_ptr<CNMessageBase> message = XMLDecoder::decode(xml, CNMessageOrigin::Internal);
    if (!message)
        return NXDB_E_FORMAT;

    int failure = NXDB_OK;

    // An entry that names its client by an id and by the name of another
    // recorded client stands for two clients at once: it is refused before
    // anything is converted.
    auto checkEntry = [&](CNMessageBase& record) {
        using NxEntities::ClientEntity;
        if (failure != NXDB_OK || record.getTagID() != NXInstallManager::ClientsComposition::classId)
            return;
        const ClientEntity* entity = NXEntryClientEntity(record);
        if (!entity)
            return;
        const long long id = entity->getint64(ClientEntity::clientId);
        const std::string stated = entity->getstring(ClientEntity::clientName);
        if (id <= 0 || stated.empty())
            return;
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran,
                                 "SELECT c.name FROM APP_Client c WHERE c.id = ? AND c.name <> ? COLLATE NOCASE "
                                 "AND EXISTS (SELECT 1 FROM APP_Client o WHERE o.name = ? COLLATE NOCASE)",
                                 {DBValue(id), DBValue(stated), DBValue(stated)}, &rows);
        if (rc == NXDB_NO_ROW)
            return;
        if (rc != NXDB_OK) {
            failure = rc;
            return;
        }
        if (clash)
            *clash = NXIMEntityNameClash{id, rows[0][0].s, stated};
        failure = NXIM_E_ENTITY_NAME_CLASH;
    };
    CNForEachRecord(*message, checkEntry);
    if (failure != NXDB_OK)
        return failure;

    bool converted = false;
    auto convert = [&](CNMessageBase& record) {
        const EntityKind* kind = failure == NXDB_OK ? kindOf(record) : nullptr;
        if (!kind || !record.getstring(kind->name).empty())
            return;
        const long long id = record.getint64(kind->id);
        if (id < kind->firstId)
            return;
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran, kind->nameById, {DBValue(id)}, &rows);
        if (rc == NXDB_NO_ROW)
            return;
        if (rc != NXDB_OK) {
            failure = rc;
            return;
        }
        if (rows[0][0].s.empty())
            return;
        record.setstring(kind->name, rows[0][0].s);
        converted = true;
    };
    CNForEachRecord(*message, convert);
    if (failure != NXDB_OK)
        return failure;
    if (!converted)
        return NXDB_OK;
    std::string text;
    if (message->serialize(text) != CN_CODEC_OK)
        return NXDB_E_FORMAT;
    xml = std::move(text);
    return NXDB_OK;
}
