#pragma once
// The fixed properties of one application type (table APP_AppTypeProp),
// read-only. Every read returns 0, or an error code whose text
// getErrorString gives. A flag without a row is false and a name without a
// row is the object model's default name (result 0 in both cases);
// IndexingV2SupportInfo answers NX_APPMODEL_NOT_SET when the type names no
// release from which indexing V2 applies.
#include <string>

#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// clang-format off
// Flags: getter and stored name.
#define NX_APPTYPE_FLAGS(P) \
    P(HasSubClientsFlag,            "Has Subclients") \
    P(IsDummyAppType,               "Dummy Application Type") \
    P(SupportsMultipleInstances,    "Multiple Instances") \
    P(DummyInstanceFlag,            "Dummy Instance") \
    P(DummyBackupSetFlag,           "Dummy Backup Set") \
    P(DummySubClientFlag,           "Dummy Subclient") \
    P(HiddenBackupSetFlag,          "Hidden Backup Set") \
    P(HiddenSubClientFlag,          "Hidden Subclient") \
    P(IndexingSupportedFlag,        "Indexing Supported") \
    P(CreateNewIndexIfFailure,      "Create New Index If Failure") \
    P(DisableArchiveBitPropertySet, "Disable Archive Bit") \
    P(UseAPPMGRFileContents,        "Use Application Manager File Contents") \
    P(SCAssocCheckNeededFlag,       "Association Check Needed")
// Names: getter, stored name, name used when the type has none.
#define NX_APPTYPE_NAMES(P) \
    P(DefaultInstanceName,  "Default Instance Name",   ::DefaultInstanceName) \
    P(DefaultBackupSetName, "Default Backup Set Name", ::DefaultBackupSetName) \
    P(DefaultSubClientName, "Default Subclient Name",  ::DefaultSubclientName) \
    P(DefaultContent,       "Default Content",         "")
// clang-format on

// Stored names of the indexing V2 support (release string and service pack).
#define NX_APPTYPE_INDEXING_V2_RELEASE "Indexing V2 Release"
#define NX_APPTYPE_INDEXING_V2_SP "Indexing V2 Service Pack"

// Named operation for the fault-injection hook.
#define NXAM_OP_APPTYPE_PROP "NxAppTypeProp"

class NxAppTypeProp {
public:
    NxAppTypeProp(unsigned long appTypeId, DBtran* tran) : m_appTypeId(appTypeId), m_tran(tran) {}

#define NX_APPTYPE_FLAG_CALL(getter, name)                                                                             \
    int getter(bool& value)                                                                                            \
    {                                                                                                                  \
        return getFlag(name, value);                                                                                   \
    }
    NX_APPTYPE_FLAGS(NX_APPTYPE_FLAG_CALL)
#undef NX_APPTYPE_FLAG_CALL
#define NX_APPTYPE_NAME_CALL(getter, name, fallback)                                                                   \
    int getter(std::string& value)                                                                                     \
    {                                                                                                                  \
        return getName(name, fallback, value);                                                                         \
    }
    NX_APPTYPE_NAMES(NX_APPTYPE_NAME_CALL)
#undef NX_APPTYPE_NAME_CALL

    // The release (as its string) and service pack from which fresh agents of
    // this type get indexing V2.
    int IndexingV2SupportInfo(std::string& release, int& servicePack);

    // Any property by its stored name: 0, NX_APPMODEL_NOT_SET or an error.
    int get(const std::string& name, std::string& value);

    const char* getErrorString(int code)
    {
        return m_error.text(code);
    }

private:
    int getFlag(const char* name, bool& value);
    int getName(const char* name, const char* fallback, std::string& value);

    unsigned long m_appTypeId;
    DBtran* m_tran;
    NXAppModelError m_error;
};
