// The fixed properties of one application type (APP_AppTypeProp), read-only.
#include "platform/appmodel/NxAppTypeProp.h"

#include <charconv>

#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppRow.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"

// Looks up property texts of one application type and shapes them as flags, names or a release
// with its service pack. All reads go through get, which returns NX_APPMODEL_NOT_SET for a missing
// property without recording it as an error; getFlag and getName then put false or the fallback in
// its place.
int NxAppTypeProp::get(const std::string& name, std::string& value)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_APPTYPE_PROP))
        return m_error.remember(rc, "injected failure");
    std::string error;
    int rc = nxamGetProperty(m_tran, "APP_AppTypeProp", "appTypeId", static_cast<long long>(m_appTypeId), name, value,
                             error);
    return rc == 0 || rc == NX_APPMODEL_NOT_SET ? rc : m_error.remember(rc, error);
}

int NxAppTypeProp::getFlag(const char* name, bool& value)
{
    std::string text;
    int rc = get(name, text);
    if (rc == NX_APPMODEL_NOT_SET) {
        value = false;
        return 0;
    }
    // Any text except the empty one and "0" counts as true, even "false". An error leaves value
    // untouched.
    if (rc == 0)
        value = !text.empty() && text != "0";
    return rc;
}

int NxAppTypeProp::getName(const char* name, const char* fallback, std::string& value)
{
    std::string text;
    int rc = get(name, text);
    // A stored but empty name is treated like a missing one.
    if (rc == NX_APPMODEL_NOT_SET || (rc == 0 && text.empty())) {
        value = fallback;
        return 0;
    }
    if (rc == 0)
        value = text;
    return rc;
}

int NxAppTypeProp::IndexingV2SupportInfo(std::string& release, int& servicePack)
{
    std::string rel;
    std::string sp;
    if (int rc = get(NX_APPTYPE_INDEXING_V2_RELEASE, rel))
        return rc;
    int rc = get(NX_APPTYPE_INDEXING_V2_SP, sp);
    // The release is required, but a missing service pack is accepted and leaves number at 0.
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    int number = 0;
    if (rc == 0) {
        auto [at, ec] = std::from_chars(sp.data(), sp.data() + sp.size(), number);
        if (sp.empty() || ec != std::errc() || at != sp.data() + sp.size())
            return m_error.remember(NXDB_E_FORMAT, "Service pack of application type " + std::to_string(m_appTypeId) +
                                                       " is not a number: " + sp);
    }
    // Both outputs are assigned only after every check, so a failure changes neither.
    release = rel;
    servicePack = number;
    return 0;
}
