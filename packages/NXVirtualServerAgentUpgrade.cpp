// The subclient content upgrade of the virtual-server agent: reading an
// older agent's static content per backup set, turning it into rule
// documents, writing them with the subclients' new settings, and checking
// what was written. The serialised documents are deterministic, so a stored
// document is compared as text with the one its old content gives.
#include <algorithm>
#include <list>
#include <string>
#include <strings.h>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "packages/NXVirtualServerAgent.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/VirtualServerMessages.h"

using VirtualServer::VMSubClientEntity;

namespace {

// The GUID of a rule: without one leading backslash.
std::string ruleGuid(const std::string& guid)
{
    // Two leading backslashes lose only the first, so "\\ab" becomes "\ab". An empty GUID comes
    // back empty, because emptiness is tested before the first character is looked at.
    return !guid.empty() && guid[0] == '\\' ? guid.substr(1) : guid;
}

// Turns one entry of the old static content into a rule. The display name is taken from
// getGuestOS, the same value that ReadSubclientContent logs as VMName. The GUID loses its leading
// backslash here, so the stored documents hold the stripped form.
VMSubClientEntity machineRule(const VirtualServerProperty& entry)
{
    VMSubClientEntity rule;
    rule.setint64(VMSubClientEntity::ruleType, NX_VSA_RULE_VIRTUAL_MACHINE);
    rule.setstring(VMSubClientEntity::vmGuid, ruleGuid(entry.getVMguid()));
    rule.setstring(VMSubClientEntity::displayName, entry.getGuestOS());
    rule.setint64(VMSubClientEntity::ruleFlag, 1);
    return rule;
}

// This rule names no machine and sets no GUID; its display name is a single backslash.
// ConvertOldSubclientContentsToDynamicContent adds it at most once, to the document of the backup
// set's default subclient.
VMSubClientEntity unassignedRule()
{
    VMSubClientEntity rule;
    rule.setint64(VMSubClientEntity::ruleType, NX_VSA_RULE_UNASSIGNED);
    rule.setstring(VMSubClientEntity::displayName, "\\");
    rule.setint64(VMSubClientEntity::ruleFlag, 1);
    return rule;
}

// The text must depend on the entity's contents alone, since verifyVSAAgentUpgrade compares it
// character by character with a stored document.
std::string serialized(const VMSubClientEntity& entity)
{
    std::string text;
    entity.serialize(text);
    return text;
}

// The children of a parsed document; an empty list when it does not parse.
std::vector<VMSubClientEntity> childrenOf(const std::string& document)
{
    std::vector<VMSubClientEntity> children;
    VMSubClientEntity entity;
    // A subclient without a stored document reaches this point with an empty text, by way of
    // SummarizeXML and DiffXML. Both then see zero rules instead of an error.
    if (document.empty() || entity.unserialize(document) != CN_CODEC_OK)
        return children;
    // The list pointer is null when the document has no children, hence the test. The rules are
    // copied into the vector, so they outlive the local entity that was parsed. The cast relies on
    // the children being of the same class as their container, which is how containerDocument
    // builds them.
    if (const CNMessageList* list = entity.getlistobject(VMSubClientEntity::children))
        for (std::size_t i = 0; i < list->size(); ++i)
            children.push_back(static_cast<const VMSubClientEntity&>((*list)[i]));
    return children;
}

// One side of a line of DiffXML: the rule's name and GUID, or blanks.
std::string diffSide(const std::vector<VMSubClientEntity>& children, std::size_t i)
{
    if (i >= children.size())
        return std::string(36, ' ');
    return children[i].getstring(VMSubClientEntity::displayName) + "  " +
           children[i].getstring(VMSubClientEntity::vmGuid);
}

} // namespace

// ---- Upgrade -------------------------------------------------------------------------

bool NXVirtualServerAgent::upgradeVSAAgent(unsigned long clientId, unsigned long previousReleaseId)
{
    const char* function = "upgradeVSAAgent";
    // Release ids are compared by order: a client above the last release with static content has
    // nothing to convert, and that counts as success. The boundary release itself is still
    // upgraded.
    if (previousReleaseId > NX_VSA_LAST_STATIC_CONTENT_RELEASE) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping VSA agent upgrade as the client version is newer than V9");
        return true;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Performing VSA agent upgrade for V9 clients");
    // The subclients' contents are converted and written first. The client-level step of the
    // database writer runs only when that succeeded for all backup sets.
    if (!_upgradeVSAAgent(clientId))
        return false;
    // The code of this step is kept in m_nErrorCode for the caller. A failure of the conversion
    // above returns false without setting it here.
    if (int rc = NxInstallManagerDBWriter(m_pDBTran).upgradeVSAgent(clientId)) {
        m_nErrorCode = rc;
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to upgrade VSA Agent");
        return false;
    }
    return true;
}

// Walks instances, then their backup sets, converts the old content of each set and hands the two
// document maps to the callback. The first failure ends the walk with false, whether it comes from
// a query, the conversion or the callback. The callback runs while m_vmContent and
// m_subclientNames still describe its own backup set, which the log helpers it calls depend on.
template <class OnBackupSet>
bool NXVirtualServerAgent::forEachConvertedBackupSet(unsigned long clientId, unsigned long appType,
                                                     OnBackupSet&& onBackupSet)
{
    const char* function = "forEachConvertedBackupSet";
    ClientApplicationList list;
    std::list<unsigned long> instanceIds;
    std::list<std::string> instanceNames;
    // A client without instances is no error: the loops below do not run and the walk succeeds
    // without calling the callback.
    if (list.getInstanceList(instanceIds, instanceNames, 0, clientId, appType, m_pDBTran, 1) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to retrieve Instance List.");
        return false;
    }
    for (unsigned long instanceId : instanceIds) {
        // Declared inside the loop, these lists start empty for every instance, so ids of one
        // instance cannot be walked again under the next.
        std::list<unsigned long> backupSetIds;
        std::list<std::string> backupSetNames;
        std::list<int> backupSetFlags;
        if (list.getBackupSetList(backupSetIds, backupSetNames, backupSetFlags, clientId, appType, instanceId,
                                  m_pDBTran, 1) != 0) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to retrieve Backup Sets.");
            return false;
        }
        for (unsigned long backupSetId : backupSetIds) {
            // Fresh maps are needed per backup set, because the conversion adds entries by
            // subclient id and does not clear what it is given. Maps shared across sets would hand
            // earlier subclients to the callback again.
            NXVSADocumentMap contents;
            NXVSADocumentMap filters;
            if (!ConvertOldSubclientContentsToDynamicContent(backupSetId, contents, filters)) {
                m_log.LogMessage(function, NX_LOG_ERROR, "Failed to Convert OldSubclientContents To DynamicContent.");
                return false;
            }
            // No message is logged here, since the callbacks have already logged the subclient and
            // the step that failed.
            if (!onBackupSet(contents, filters))
                return false;
        }
    }
    return true;
}

// For each subclient the order is backup level, content, filter and then the optional settings.
// The first failure among the first three ends the upgrade, and what was written for earlier
// subclients is not undone here.
bool NXVirtualServerAgent::_upgradeVSAAgent(unsigned long clientId)
{
    const char* function = "_upgradeVSAAgent";
    return forEachConvertedBackupSet(
        clientId, static_cast<unsigned long>(m_nAppType),
        [&](const NXVSADocumentMap& contents, const NXVSADocumentMap& filters) {
            // The do-not-backup subclient is not in this map, so its level and content are left as
            // they are. Its machines arrive as the filter of the others.
            for (const auto& [subclientId, content] : contents) {
                VirtualServerSubclientConfiguration subclient(subclientId);
                std::string name;
                // The name is used in messages alone, so the outcome of this query does not decide
                // the upgrade.
                subclient.getSubclientName(name, m_pDBTran);
                VirtualServerBackupViewLevelType level = VS_BACKUP_VIEW_DISK;
                if (int rc = subclient.getBackupViewLevel(level, m_pDBTran)) {
                    m_log.LogMessageV(function, NX_LOG_ERROR,
                                      "Failed to get Backup View Level info for subclient [%s]: error=%d.",
                                      name.c_str(), rc);
                    return false;
                }
                // Only the file and volume levels are changed. A subclient at another level skips
                // the switch and so keeps its backup reference times.
                if ((level == VS_BACKUP_VIEW_FILE || level == VS_BACKUP_VIEW_VOLUME) &&
                    !switchToDiskLevel(subclientId, name, level))
                    return false;
                // The document is written even when it holds no rules, so a subclient whose old
                // content was empty gets an empty container.
                if (subclient.setVMDynamicContent(content, m_pDBTran) != 0) {
                    m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set VM Dynamic Content for subclient [%s]",
                                      name.c_str());
                    return false;
                }
                // The conversion fills both maps for the same subclients, so a filter is expected
                // here. Should there be none, an empty text is written as the filter.
                const auto filter = filters.find(subclientId);
                if (subclient.setVMFilters(filter != filters.end() ? filter->second : std::string(), m_pDBTran) != 0) {
                    m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set VM Filters for subclient [%s]",
                                      name.c_str());
                    return false;
                }
                // Settings of the new agent; not a condition of the upgrade.
                (void)subclient.setQuiesceCorvina(true, m_pDBTran);
                (void)subclient.setPerformDSFreespaceCheck(false, m_pDBTran);
            }
            return true;
        });
}

// Three writes are chained: drop the full backup time, drop the incremental backup time, set the
// disk level. Each runs only when the one before succeeded, and all failures end in the common
// block at the bottom.
bool NXVirtualServerAgent::switchToDiskLevel(unsigned long subclientId, const std::string& name,
                                             VirtualServerBackupViewLevelType oldLevel)
{
    // Messages are logged under the name of the calling step, so this helper does not show up as a
    // function of its own in the log.
    const char* function = "_upgradeVSAAgent";
    // The reference times go first, so that the next backup is a full one;
    // each removal is written with the subclient's row.
    Subclient subclient(subclientId);
    // Stays false until the last write has returned 0, so one test after the chain covers a
    // failure at any of the steps.
    bool switched = false;
    int rc = subclient.removeBackupTime(NX_VSA_FULL_BACKUP_TIME, m_pDBTran);
    // The removal and the update of the row share one code: when the removal fails the update is
    // skipped, and the test below sees whichever failed first.
    if (rc == 0)
        rc = subclient.update(m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to remove full backup reference time for sub client [%s], error [%s]", name.c_str(),
                          subclient.getErrorString(rc));
    } else {
        rc = subclient.removeBackupTime(NX_VSA_INCR_BACKUP_TIME, m_pDBTran);
        if (rc == 0)
            rc = subclient.update(m_pDBTran);
        if (rc != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to remove incr backup reference time for sub client [%s], error [%s]",
                              name.c_str(), subclient.getErrorString(rc));
        } else {
            m_log.LogMessageV(function, NX_LOG_DEBUG,
                              "Successfully updated the next backup to run as a full for subclient [%s]", name.c_str());
            // The level comes last, so a failure while removing the times leaves the stored level
            // unchanged by this method.
            switched =
                VirtualServerSubclientConfiguration(subclientId).setBackupViewLevel(VS_BACKUP_VIEW_DISK, m_pDBTran) ==
                0;
        }
    }
    if (!switched) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set Disk Backup View level for subclient [%s]",
                          name.c_str());
        // The localised text needs the cache for the locale and the client name. Without a cache
        // the log line above is the only record of the failure.
        if (m_pCache) {
            EvGetLocText(NX_MSG_VSA_DISK_LEVEL_FAILED, m_errorBuffer, sizeof m_errorBuffer,
                         static_cast<unsigned long>(m_pCache->GetLocaleID()), m_pCache->GetClientName(), name);
            SetError(function, m_errorBuffer);
        }
        return false;
    }
    // The old level is passed in by the caller, because by now the stored one has been overwritten
    // with the disk level.
    m_log.LogMessageV(function, NX_LOG_INFO, "Subclient [%d]: name:[%s] type:[%d] converted to Disk level.",
                      static_cast<int>(subclientId), name.c_str(), static_cast<int>(oldLevel));
    return true;
}

// Converts the old content again and compares each result with the stored document, without
// setting anything on the subclients. This works only while the old content can still be read
// after the upgrade.
bool NXVirtualServerAgent::verifyVSAAgentUpgrade(unsigned long clientId)
{
    const char* function = "verifyVSAAgentUpgrade";
    // Kept outside the callback and captured by reference, so that one differing subclient marks
    // the whole check while the walk goes on to the others.
    bool mismatch = false;
    // The filter map is left unnamed because only contents are compared; a difference in the
    // filters is not noticed here.
    const bool read = forEachConvertedBackupSet(
        clientId, NX_VSA_APP_TYPE, [&](const NXVSADocumentMap& contents, const NXVSADocumentMap&) {
            for (const auto& [subclientId, expected] : contents) {
                VirtualServerSubclientConfiguration subclient(subclientId);
                std::string name;
                subclient.getSubclientName(name, m_pDBTran);
                // A subclient that was never upgraded has no stored document.
                std::string stored;
                // When nothing is stored, the text stays empty and goes on to the comparison. Any
                // other non-zero code is a failed read and ends the walk.
                const int rc = subclient.getVMDynamicContent(stored, m_pDBTran);
                if (rc != 0 && rc != NX_APPMODEL_NOT_SET) {
                    m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get VM Dynamic Content for subclient [%s]",
                                      name.c_str());
                    return false;
                }
                const unsigned int id = static_cast<unsigned int>(subclientId);
                // Equality of text includes the order of the rules: the same two machines stored
                // as B, A instead of A, B count as a mismatch.
                if (stored == expected) {
                    m_log.LogMessageV(function, NX_LOG_DEBUG,
                                      "Content for Subclient [%d][%s] matches the expected content after upgrade",
                                      static_cast<int>(id), name.c_str());
                    continue;
                }
                // The callback still returns true after a mismatch, so one run reports all
                // subclients that differ.
                mismatch = true;
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "*** Content for Subclient [%d][%s] does not match the expected content after "
                                  "upgrade",
                                  static_cast<int>(id), name.c_str());
                // The labels tell the two counts apart in the log. Equal counts with different
                // rules are what DiffXML then makes visible.
                SummarizeXML(id, expected, "expected");
                SummarizeXML(id, stored, "current");
                DiffXML(expected, stored);
                m_log.LogMessage(function, NX_LOG_ERROR, "***");
            }
            return true;
        });
    // Both parts are needed: the first is false when the walk broke off before its end, the second
    // when it finished but found a difference.
    return read && !mismatch;
}

// ---- Conversion -----------------------------------------------------------------------

std::string NXVirtualServerAgent::containerDocument(const std::vector<VMSubClientEntity>& rules)
{
    // The container's own mode and flag are part of the compared text, so changing either makes
    // documents written earlier fail verifyVSAAgentUpgrade.
    VMSubClientEntity container;
    container.setint64(VMSubClientEntity::containerMode, 0);
    container.setint64(VMSubClientEntity::ruleFlag, 1);
    // The flag asks for the list to be created, so the pointer can be used at once and a subclient
    // without rules still gets a container. Rules are appended in the order given, which the text
    // comparison relies on.
    CNMessageList* children = container.getlistobject(VMSubClientEntity::children, true);
    for (const VMSubClientEntity& rule : rules)
        children->push_back(rule);
    return serialized(container);
}

// Builds the documents of one backup set from its old content. The maps are added to, not cleared,
// so the caller passes empty ones. On failure to read the set, both are left untouched.
bool NXVirtualServerAgent::ConvertOldSubclientContentsToDynamicContent(unsigned long backupSetId,
                                                                       NXVSADocumentMap& contents,
                                                                       NXVSADocumentMap& filters)
{
    const char* function = "ConvertOldSubclientContentsToDynamicContent";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Reading Old subclient content");
    // This call resets and fills the members used below: the content per subclient, the two
    // options and the ids of the default and do-not-backup subclients.
    if (!ReadBackupsetContent(backupSetId))
        return false;
    LogBackupSetContent();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Reading Upgraded subclient content");

    // The filter of every subclient: the machines of the do-not-backup
    // subclient, or nothing.
    std::string filterDocument = serialized(VMSubClientEntity());
    // Two passes are needed because the do-not-backup subclient can come anywhere in the map. Take
    // subclients 5, 7 and 9, with 9 as do-not-backup: a single pass would give 5 and 7 an empty
    // filter before the machines of 9 were known. After both passes, contents and filters each
    // hold 5 and 7, and both filters are the document of 9.
    for (const auto& [subclientId, entries] : m_vmContent) {
        std::vector<VMSubClientEntity> rules;
        // The unassigned rule goes in front of the machines, and only when the backup set's option
        // is on. A default id of 0 means that no default subclient was found.
        if (m_bAddUnassigned && subclientId == m_defaultSubclientId)
            rules.push_back(unassignedRule());
        for (const VirtualServerProperty& entry : entries) {
            // Logged before the skip below, so machines left out of the document can still be
            // traced.
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Subclient [%d] Virtual Machine: [%s][%s] Auto discovered: [%d]",
                              static_cast<int>(subclientId), entry.getGuestOS().c_str(), entry.getVMguid().c_str(),
                              entry.isContentAutoDiscovered() ? 1 : 0);
            // Automatic discovery finds such a machine again by itself.
            if (m_bAutoDiscover && entry.isContentAutoDiscovered())
                continue;
            // Reached by machines assigned by hand, and by discovered ones when discovery is off.
            // With A discovered and B assigned by hand, the rules are B alone when discovery is
            // on, and A and B when it is off.
            rules.push_back(machineRule(entry));
        }
        const std::string document = containerDocument(rules);
        m_log.LogMessageV(function, NX_LOG_INFO, "Id: [%d] XML: [%s]", static_cast<int>(subclientId), document.c_str());
        SummarizeXML(subclientId, document, "");
        // The do-not-backup document is diverted to the filter and gets no content entry, so the
        // upgrade does not rewrite that subclient.
        if (subclientId == m_doNotBackupSubclientId)
            filterDocument = document;
        else
            contents[subclientId] = document;
    }
    // Runs over the same subclients as the first pass and skips the same one, so both maps end up
    // with equal keys.
    for (const auto& entry : m_vmContent) {
        const unsigned int subclientId = entry.first;
        if (subclientId == m_doNotBackupSubclientId)
            continue;
        m_log.LogMessageV(function, NX_LOG_INFO, "Id: [%d] Filter XML: [%s]", static_cast<int>(subclientId),
                          filterDocument.c_str());
        filters[subclientId] = filterDocument;
    }
    return true;
}

// After success the members describe exactly this backup set. After a failure they may be partly
// filled and should not be used.
bool NXVirtualServerAgent::ReadBackupsetContent(unsigned long backupSetId)
{
    const char* function = "ReadBackupsetContent";
    // The same agent object reads one backup set after another. Without this reset, subclients of
    // the previous set would be converted again with the next, and an old default or do-not-backup
    // id could still apply. The value 0 stands for none found.
    m_vmContent.clear();
    m_subclientNames.clear();
    m_bAutoDiscover = false;
    m_bAddUnassigned = false;
    m_defaultSubclientId = 0;
    m_doNotBackupSubclientId = 0;

    ClientApplicationList list;
    std::list<unsigned long> subclientIds;
    std::list<std::string> subclientNames;
    std::list<int> subclientFlags;
    if (int rc = list.getSubclientList(subclientIds, subclientNames, subclientFlags,
                                       static_cast<unsigned long>(m_nAppType), backupSetId, m_pDBTran, 1)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "query of the subclient list failed using backup set id [%d]. "
                          "retCode [%d]",
                          static_cast<int>(backupSetId), rc);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Reading content for all subclients");
    // One unreadable subclient fails the whole backup set. A deleted one does not: it is reported
    // as read but leaves no entry.
    for (unsigned long subclientId : subclientIds) {
        if (!ReadSubclientContent(subclientId)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "failure detected while reading subclient content for ID [%d]",
                              static_cast<int>(subclientId));
            return false;
        }
    }

    VirtualServerBackupSet backupSet(backupSetId);
    if (int rc = backupSet.isESXAutoDiscover(m_bAutoDiscover, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to check the backup set's auto discovery option using backup set id [%d]. Error: "
                          "[%s]",
                          static_cast<int>(backupSetId), backupSet.getErrorString(rc));
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Found auto discovery status [%s]", m_bAutoDiscover ? "ON" : "OFF");
    if (int rc = backupSet.isHandleUnassociatedGuestHosts(m_bAddUnassigned, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to check the backup set's add unassigned VMs option using backup set id [%d]. "
                          "Error: [%s]",
                          static_cast<int>(backupSetId), backupSet.getErrorString(rc));
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Found add unassigned VM's to default subclient is [%s]",
                      m_bAddUnassigned ? "ON" : "OFF");
    // The discovery type is looked up for the log only, so a failed lookup does not fail the
    // reading of the set.
    if (m_bAutoDiscover)
        queryAutoDiscoveryProperties(&backupSet);
    return true;
}

// Makes all its queries before touching the maps, so a failed query leaves no entry for this
// subclient.
bool NXVirtualServerAgent::ReadSubclientContent(unsigned long subclientId)
{
    const char* function = "ReadSubclientContent";
    // The signed copy is for the %d formats of the messages; the maps are keyed by the unsigned
    // one further down.
    const int id = static_cast<int>(subclientId);
    Subclient subclient(subclientId);
    bool deleted = false;
    if (int rc = subclient.isDeleted(deleted, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Query of the subclient deletion status failed. subclientid used [%d], retCode [%d]", id, rc);
        return false;
    }
    // Returning true keeps the rest of the backup set going. With no entry in m_vmContent, the
    // deleted subclient gets neither content nor filter.
    if (deleted) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "subclient id [%d] has been deleted", id);
        return true;
    }
    PropertiesList properties;
    if (int rc = subclient.getProperties(properties, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "subclient content query failed for subclient id [%d], Error: [%s]",
                          id, subclient.getErrorString(rc));
        return false;
    }
    std::string name;
    subclient.getSubclientName(name, m_pDBTran);
    bool isDefault = false;
    if (int rc = subclient.isDefaultSubclient(isDefault, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Query of the subclient default status failed. subclientid used [%d], retCode [%d]", id, rc);
        return false;
    }
    const unsigned int key = static_cast<unsigned int>(subclientId);
    if (isDefault)
        m_defaultSubclientId = key;
    // The do-not-backup subclient is recognised by its name, compared without regard to case. Its
    // id decides which document becomes the filter.
    if (strcasecmp(name.c_str(), NX_VSA_DO_NOT_BACKUP_SUBCLIENT) == 0)
        m_doNotBackupSubclientId = key;
    m_subclientNames[key] = name;

    m_log.LogMessageV(function, NX_LOG_DEBUG, "Reading content for subclient id [%d] [%s]", id, name.c_str());
    // Indexing creates the entry even when no machine follows. A subclient with empty content is
    // therefore still converted and later written.
    std::vector<VirtualServerProperty>& entries = m_vmContent[key];
    for (const ApplProperty& property : properties) {
        // The property list also holds other kinds of settings; only virtual machine entries
        // become content.
        if (property.getType() != NX_SUBCLIENT_PROP_TYPE_VIRTUAL_MACHINE)
            continue;
        VirtualServerProperty entry(property);
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Found content VMName [%s], ServerName [%s], GUID [%s], Auto-Discovered [%d], Configured "
                          "[%d]",
                          entry.getGuestOS().c_str(), entry.getESXserverName().c_str(), entry.getVMguid().c_str(),
                          entry.isContentAutoDiscovered() ? 1 : 0, entry.isConfigured() ? 1 : 0);
        // Moved after the message, because the entry's texts cannot be relied on once it has been
        // moved from.
        entries.push_back(std::move(entry));
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "VMs for subclient id [%d] [%s]", id, name.c_str());
    return true;
}

// Returns what the last ReadBackupsetContent left in m_vmContent, so a set must have been read
// before. Unlike the conversion, it keeps discovered machines and the do-not-backup subclient.
// Subclients already in the output under the same id are replaced; others stay.
bool NXVirtualServerAgent::GetOldSubclientContents(NXVSAOldContentMap& out)
{
    const char* function = "GetOldSubclientContents";
    for (const auto& [subclientId, entries] : m_vmContent) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const VirtualServerProperty& entry : entries) {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Subclient [%d] Virtual Machine: [%s][%s] Auto discovered: [%d]",
                              static_cast<int>(subclientId), entry.getGuestOS().c_str(), entry.getVMguid().c_str(),
                              entry.isContentAutoDiscovered() ? 1 : 0);
            // The GUID is stripped as in the rules, so a caller can match these pairs with the
            // GUIDs in the new documents.
            list.emplace_back(ruleGuid(entry.getVMguid()), entry.getValue());
        }
        out[subclientId] = std::move(list);
    }
    return true;
}

// ---- Log helpers --------------------------------------------------------------------------

void NXVirtualServerAgent::LogBackupSetContent()
{
    // One line per machine; a subclient without machines leaves no line here.
    for (const auto& [subclientId, entries] : m_vmContent)
        for (const VirtualServerProperty& entry : entries)
            m_log.LogMessageV("LogBackupSetContent", NX_LOG_DEBUG,
                              "Subclient [%d] Virtual Machine: [%s][%s] Auto discovered: [%d]",
                              static_cast<int>(subclientId), entry.getGuestOS().c_str(), entry.getVMguid().c_str(),
                              entry.isContentAutoDiscovered() ? 1 : 0);
}

// Serves the log alone. ReadBackupsetContent does not look at the result, and no member is
// changed.
bool NXVirtualServerAgent::queryAutoDiscoveryProperties(VirtualServerBackupSet* backupSet)
{
    const char* function = "queryAutoDiscoveryProperties";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting...");
    unsigned long type = 0;
    if (int rc = backupSet->getESXautodiscoverType(type, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Auto discovery type query failed for backup set id [%d]. Error: [%s]",
                          static_cast<int>(backupSet->getBackupSetId()), backupSet->getErrorString(rc));
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Found discovery type: %s", getAutoDiscoveryTypeStr(type));
    return true;
}

const char* NXVirtualServerAgent::getAutoDiscoveryTypeStr(unsigned long type)
{
    // The position in the table is the type's number, so the order must be kept: type 0 is "None",
    // type 4 is "Data Store Affinity" and type 8 is "Data Center Affinity".
    static const char* const names[] = {"None",
                                        "ESX Server Affinity",
                                        "Regular Expression matching",
                                        "Resource pool Affinity",
                                        "Data Store Affinity",
                                        "OS Group",
                                        "vApp Affinity",
                                        "Cluster Affinity",
                                        "Data Center Affinity"};
    // The limit comes from the table's own size, so type 9 gives the unknown text and a name added
    // at the end is picked up without another change.
    return type < std::size(names) ? names[type] : "Unknown discovery type";
}

// The pointer refers to text held in m_subclientNames and becomes invalid when the next
// ReadBackupsetContent clears that map. An unknown id gives an empty text and not null, so the
// result can go straight into a %s.
const char* NXVirtualServerAgent::subclientName(unsigned long subclientId) const
{
    const auto it = m_subclientNames.find(static_cast<unsigned int>(subclientId));
    return it != m_subclientNames.end() ? it->second.c_str() : "";
}

// The number logged is that of the rules, not of the machines: a default subclient with two
// machines and the unassigned rule shows 3. A document that is empty or does not parse shows 0.
void NXVirtualServerAgent::SummarizeXML(unsigned int subclientId, const std::string& document, const std::string& label)
{
    m_log.LogMessageV("SummarizeXML", NX_LOG_DEBUG, "[%d] VMs for subclient id [%d] [%s] %s",
                      static_cast<int>(childrenOf(document).size()), static_cast<int>(subclientId),
                      subclientName(subclientId), label.c_str());
}

// Rules are paired by position and not by GUID. With A, B, C expected and A, C current, the lines
// read A and A, B and C, then C and blanks, so one missing rule shifts all the lines after it.
void NXVirtualServerAgent::DiffXML(const std::string& expected, std::string current)
{
    const std::vector<VMSubClientEntity> left = childrenOf(expected);
    const std::vector<VMSubClientEntity> right = childrenOf(current);
    m_log.LogMessage("DiffXML", NX_LOG_DEBUG, "expected       |       current");
    // The longer side sets the number of lines, so rules at the end of either document are shown.
    const std::size_t lines = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < lines; ++i)
        m_log.LogMessageV("DiffXML", NX_LOG_DEBUG, "[%s]", (diffSide(left, i) + "  |  " + diffSide(right, i)).c_str());
}
