#pragma once
// The virtual-server agent package handler (package 713, application type
// 106): the agent that backs up virtual machines through a hypervisor. It
// runs the base phases and adds what the upgrade of an older agent needs.
//
// Agents of releases up to 14 keep each subclient's content as a static
// list of virtual machines (subclient properties of type 121). Newer
// releases keep a rule document per subclient for its content and one for
// the machines it leaves out (its filter). Upgrading such a client rewrites
// every subclient of every backup set of the agent:
// - the old lists are read per backup set and turned into rule documents:
//   one rule per listed machine (none for a machine that automatic
//   discovery found, when the backup set discovers automatically), and the
//   rule "every machine no other subclient claims" first in the default
//   subclient when the backup set adds unclaimed machines there;
// - the machines of the subclient named "Do Not Backup" (in any case)
//   become the filter document of every other subclient, and that subclient
//   itself is left untouched;
// - file-level and volume-level subclients are switched to disk level and
//   their next backup is made a full one;
// - the agent is then marked upgraded in the install-manager database.
//
// The handler writes in the client entry's transaction and never ends it.
// The same class serves the three exported upgrade entries (below), built
// with its default constructor: no request cache, no transaction of its
// own; each entry opens a transaction on its thread, which the object's
// calls (on a null transaction) work in.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "application/NXInstallManagerApplication.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/VirtualServerObjects.h"

namespace VirtualServer {
class VMSubClientEntity;
}

// Application type of the virtual-server agent.
inline constexpr int NX_VSA_APP_TYPE = 106;
// Instance kinds whose agents cannot be upgraded.
inline constexpr unsigned long NX_VSA_INSTANCE_TYPE_UNSUPPORTED_100 = 100;
inline constexpr unsigned long NX_VSA_INSTANCE_TYPE_UNSUPPORTED_201 = 201;
// The last release whose agents keep static subclient content.
inline constexpr unsigned long NX_VSA_LAST_STATIC_CONTENT_RELEASE = 14;
// Name of the subclient whose machines every other subclient leaves out
// (compared without regard to case).
inline constexpr const char* NX_VSA_DO_NOT_BACKUP_SUBCLIENT = "Do Not Backup";
// Rule types of the rule documents.
inline constexpr int NX_VSA_RULE_VIRTUAL_MACHINE = 9;
inline constexpr int NX_VSA_RULE_UNASSIGNED = 16;
// Kinds of backup reference times (Subclient::removeBackupTime).
inline constexpr int NX_VSA_FULL_BACKUP_TIME = 1;
inline constexpr int NX_VSA_INCR_BACKUP_TIME = 2;

class NXVirtualServerAgent : public NXInstallManagerApplication {
public:
    // The package factory's object.
    NXVirtualServerAgent(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                         NXCache* cache, DBtran* tran);
    // The object of the upgrade entries: no package, request cache or
    // transaction.
    NXVirtualServerAgent();
    ~NXVirtualServerAgent() override = default;

    // Clears the agent's pseudo mark on an install with packages, converts
    // an older agent's subclient content on an upgrade to a newer release,
    // runs the base phase, and marks the agent de-configured again when an
    // installer installs a new client.
    bool ExecuteAppManagerActivityPhase() override;
    // Nothing for an uninstall that the installer asked for.
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    // On an upgrade to a newer release: refused (-1) when the agent has an
    // instance of a kind that cannot be upgraded; subclients at file or
    // volume level are reported. Otherwise the base's check; a failed query
    // gives its code.
    int IsApplicationInstallAllowed() override;

    // ---- Content upgrade (true: success) --------------------------------------
    // The upgrade of one client's agent: nothing for a previous release
    // newer than 14; else the conversion and then the upgrade mark.
    bool upgradeVSAAgent(unsigned long clientId, unsigned long previousReleaseId);
    // Converts and writes the content of every subclient of the agent; the
    // first failure stops and leaves what was written to the caller's
    // transaction.
    bool _upgradeVSAAgent(unsigned long clientId);
    // Recomputes the expected content documents and compares them with the
    // stored ones: false on a failed read and on any mismatch (every
    // subclient is compared and each mismatch logged first).
    bool verifyVSAAgentUpgrade(unsigned long clientId);
    // The rule documents of one backup set into `contents` and `filters`
    // (entries of other subclients stay). Writes nothing.
    bool ConvertOldSubclientContentsToDynamicContent(unsigned long backupSetId, NXVSADocumentMap& contents,
                                                     NXVSADocumentMap& filters);
    // Reads the old content of a backup set into the per-backup-set state.
    bool ReadBackupsetContent(unsigned long backupSetId);
    bool ReadSubclientContent(unsigned long subclientId);
    // The old content read last, by subclient; `out`'s entries of those
    // subclients are replaced.
    bool GetOldSubclientContents(NXVSAOldContentMap& out);

    // ---- Log helpers --------------------------------------------------------------
    void LogBackupSetContent();
    bool queryAutoDiscoveryProperties(VirtualServerBackupSet* backupSet);
    static const char* getAutoDiscoveryTypeStr(unsigned long type);
    void SummarizeXML(unsigned int subclientId, const std::string& document, const std::string& label);
    void DiffXML(const std::string& expected, std::string current);

private:
    // Clears the per-backup-set state and sets the application type.
    void InitializeVSAValues();
    // The rule document of a container of `rules`.
    static std::string containerDocument(const std::vector<VirtualServer::VMSubClientEntity>& rules);
    // Switches a file- or volume-level subclient to disk level and forces
    // its next backup to be full; false (with the handler's error text when
    // there is a request cache) when that failed.
    bool switchToDiskLevel(unsigned long subclientId, const std::string& name,
                           VirtualServerBackupViewLevelType oldLevel);
    // The backup sets of every instance of the agent, in list order, each
    // converted into fresh maps and handed to `onBackupSet`; false on the
    // first failure (of a list, of a conversion or of `onBackupSet`).
    template <class OnBackupSet>
    bool forEachConvertedBackupSet(unsigned long clientId, unsigned long appType, OnBackupSet&& onBackupSet);
    const char* subclientName(unsigned long subclientId) const;

    // Per-backup-set state, rebuilt by ReadBackupsetContent.
    std::map<unsigned int, std::vector<VirtualServerProperty>> m_vmContent;
    std::map<unsigned int, std::string> m_subclientNames;
    bool m_bAutoDiscover = false;
    bool m_bAddUnassigned = false;
    unsigned int m_defaultSubclientId = 0;
    unsigned int m_doNotBackupSubclientId = 0;
};
