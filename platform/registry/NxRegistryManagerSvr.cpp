// Registry settings the domain keeps for clients and client groups, and the
// settings waiting to be pushed to a client.
#include "platform/registry/NxRegistryManagerSvr.h"

#include <ctime>
#include <sstream>

#include <pugixml.hpp>

#include "platform/jobs/CWorkQueueRequest.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// The document pushed to a client: one element a setting.
std::string settingsDocument(const std::vector<NxRegistrySetting>& settings)
{
    // The text built here is more than a payload: markPushDelivered compares it with the stored
    // row, so it has to go back there unaltered. pugixml escapes markup characters in the
    // attribute values.
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("RegistrySettings");
    for (const NxRegistrySetting& s : settings) {
        pugi::xml_node node = root.append_child("setting");
        node.append_attribute("keyPath") = s.keyPath.c_str();
        node.append_attribute("valueName") = s.valueName.c_str();
        node.append_attribute("valueType") = s.valueType.c_str();
        node.append_attribute("value") = s.value.c_str();
    }
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

} // namespace

// Ranks the client's and its groups' rows inside the query and keeps the first for each key and
// name, so `settings` holds no duplicates and comes sorted by keyPath, then valueName.
int NxRegistryManagerSvr::getRegistrySettingsForClient(unsigned long clientId, std::vector<NxRegistrySetting>& settings)
{
    settings.clear();
    const DBValue client(static_cast<long long>(clientId));
    // One row per key and name: the client's own first, then its groups' by
    // ascending group id.
    NXDBRows rows;
    // If client 12 and its groups 3 and 7 all set the same value, client 12's row gets pick 1;
    // without it, group 3's does. This relies on group rows having a clientId that sorts below the
    // client's.
    int rc = NXDBQuery(m_tran,
                       "SELECT keyPath, valueName, valueType, value FROM ("
                       " SELECT s.keyPath, s.valueName, s.valueType, s.value, row_number() OVER ("
                       "  PARTITION BY s.keyPath, s.valueName ORDER BY s.clientId DESC, s.clientGroupId) AS pick"
                       " FROM APP_RegistrySetting s WHERE s.clientId = ? OR s.clientGroupId IN"
                       "  (SELECT clientGroupId FROM APP_ClientGroupAssoc WHERE clientId = ?))"
                       " WHERE pick = 1 ORDER BY keyPath, valueName",
                       {client, client}, &rows);
    // A client without settings is a success with an empty list, which
    // handleRegistrySettingsForClient takes as a reason to clear the queue.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows)
        settings.push_back({row[0].s, row[1].s, row[2].s, row[3].s});
    return NXDB_OK;
}

int NxRegistryManagerSvr::handleRegistrySettingsForClient(unsigned long clientId, bool push)
{
    if (int rc = NxFaultInjection::check(NXREG_OP_HANDLE_CLIENT))
        return rc;
    std::vector<NxRegistrySetting> settings;
    if (int rc = getRegistrySettingsForClient(clientId, settings))
        return rc;
    // Without `push` the call only shows whether the settings can be read; nothing is written.
    if (!push)
        return NXDB_OK;
    const DBValue client(static_cast<long long>(clientId));
    // The upsert keeps one waiting row per client, so a newer document replaces an undelivered
    // one. With no settings left, the waiting row is dropped instead.
    int rc = settings.empty()
                 ? NXDBQuery(m_tran, "DELETE FROM APP_RegistrySettingPush WHERE clientId = ?", {client}, nullptr)
                 : NXDBQuery(m_tran,
                             "INSERT INTO APP_RegistrySettingPush (clientId, settings, queued) VALUES (?, ?, ?)"
                             " ON CONFLICT (clientId) DO UPDATE SET settings = excluded.settings,"
                             " queued = excluded.queued",
                             {client, DBValue(settingsDocument(settings)),
                              DBValue(static_cast<long long>(std::time(nullptr)))},
                             nullptr);
    // Deleting when nothing was waiting is no error.
    if (rc == NXDB_NO_ROW)
        rc = NXDB_OK;
    // The request is submitted with the same m_tran as the row, and only when there is something
    // to deliver. If it fails, the row has already been written through m_tran.
    if (rc == NXDB_OK && !settings.empty() &&
        !CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_REGISTRY_SETTINGS, static_cast<int>(clientId), 0, "",
                                                   m_tran, false, false, false))
        rc = -1;
    return rc;
}

// Unlike getRegistrySettingsForClient, this reports NXDB_NO_ROW when nothing waits. `document`
// returns the stored text exactly, for markPushDelivered.
int NxRegistryManagerSvr::getPendingPush(unsigned long clientId, std::vector<NxRegistrySetting>& settings,
                                         std::string& document)
{
    settings.clear();
    document.clear();
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT settings FROM APP_RegistrySettingPush WHERE clientId = ?",
                       {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc == NXDB_OK && rows.empty())
        rc = NXDB_NO_ROW;
    if (rc != NXDB_OK)
        return rc;
    document = rows.front().at(0).s;
    pugi::xml_document doc;
    // On a parse failure `document` is already filled while `settings` stays empty.
    if (!doc.load_string(document.c_str()))
        return -1;
    // A missing attribute reads as an empty string.
    for (pugi::xml_node node : doc.child("RegistrySettings").children("setting"))
        settings.push_back({node.attribute("keyPath").value(), node.attribute("valueName").value(),
                            node.attribute("valueType").value(), node.attribute("value").value()});
    return NXDB_OK;
}

// Deletes the row only if it still holds the delivered text. If document A was sent and B was
// queued meanwhile, nothing matches, B stays waiting, and the call still succeeds.
int NxRegistryManagerSvr::markPushDelivered(unsigned long clientId, const std::string& document)
{
    const int rc = NXDBQuery(m_tran, "DELETE FROM APP_RegistrySettingPush WHERE clientId = ? AND settings = ?",
                             {DBValue(static_cast<long long>(clientId)), DBValue(document)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
