// The domain's global parameters (APP_GlobalParam), read and written by name
// without regard to case.
#include "platform/appmodel/NXGlobalParam.h"

#include <charconv>
#include <ctime>

#include "platform/appmodel/NXAppModelTables.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

// Keeps one text per parameter name and builds the typed reads on it. The text get does the
// lookup, the int get parses what it returns, and getText turns "never set" into an empty text for
// the ER path and patch directory getters. Writes go through set, which tries an update before an
// insert. Failures are handed to m_error.remember so that getErrorString on the same object can
// give their text, while NX_APPMODEL_NOT_SET is returned bare as an ordinary answer.
int NXGlobalParam::get(const std::string& name, std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_GLOBAL_PARAM_GET))
        return m_error.remember(rc, "injected failure");
    NXAM_GlobalParam_t row;
    std::string error;
    int rc = nxdbSelectOne<NXAM_GlobalParam>(tran, row, &error, "name = %s", name.c_str());
    if (rc == NXDB_NO_ROW)
        return NX_APPMODEL_NOT_SET;
    if (rc != NXDB_OK)
        return m_error.remember(rc, error);
    // A row whose value is NULL reads as an empty text with result 0, unlike a missing row, which
    // leaves value as it was.
    value = row.value ? row.value : "";
    return 0;
}

int NXGlobalParam::set(const std::string& name, const std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_GLOBAL_PARAM_SET))
        return m_error.remember(rc, "injected failure");
    NXAM_GlobalParam table(tran);
    NXAM_GlobalParam_t& row = *table.getDataPtr();
    // One clock reading serves both the row and the update, so modified is the same whichever of
    // the two is written.
    const long long now = static_cast<long long>(std::time(nullptr));
    row.modified = now;
    // The row must be filled before nxdbInsertWhenNoRow gets the table. A text that setText
    // refuses ends the call before any statement has run.
    if (!row.setText(row.name, name) || !row.setText(row.value, value))
        return m_error.remember(NXDB_E_TEXT_TOO_LONG, "Parameter name too long: " + name);
    std::string error;
    int rc = table.setWhere("name = %s", name.c_str());
    if (rc == NXDB_OK)
        rc = table.rowUpdate("value = %s, modified = %lld", value.c_str(), now);
    // An existing parameter has been changed by rowUpdate alone, which touches value and modified
    // but not the stored spelling of the name.
    rc = nxdbInsertWhenNoRow(table, rc, &error);
    return rc == NXDB_OK ? rc : m_error.remember(rc, error);
}

int NXGlobalParam::get(const std::string& name, int& value, DBtran* tran)
{
    std::string text;
    if (int rc = get(name, text, tran))
        return rc;
    int number = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character it cannot use, so "12x" yields 12 with at before the
    // x and is refused here. A leading blank or plus sign fails too, "-5" passes, and a number too
    // large for int sets ec.
    if (text.empty() || ec != std::errc() || at != end)
        return m_error.remember(NX_GLOBAL_PARAM_BAD_VALUE, "Parameter " + name + " is not a number");
    value = number;
    return 0;
}

int NXGlobalParam::getText(const char* name, std::string& value, DBtran* tran)
{
    std::string text;
    const int rc = get(name, text, tran);
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    // Only 0 and NX_APPMODEL_NOT_SET get this far. The second overwrites value with an empty text,
    // so nothing the caller had in it survives; an error above leaves it alone.
    value = rc == 0 ? text : std::string();
    return 0;
}

namespace {

bool isStoredFormOrEmpty(const std::string& text)
{
    return NXIsStoredFormOrEmpty(text);
}

} // namespace

int NXGlobalParam::getERPath(ERPath& erPath, DBtran* tran)
{
    // The three parts are collected in a local record, so erPath changes only when all of them
    // were read. The first failure skips the later reads and its code is returned.
    ERPath read;
    int rc = getText(NX_GP_ER_PATH, read.path, tran);
    if (rc == 0)
        rc = getText(NX_GP_ER_PATH_USER_NAME, read.userName, tran);
    if (rc == 0)
        rc = getText(NX_GP_ER_PATH_PASSWORD, read.password, tran);
    if (rc == 0)
        erPath = std::move(read);
    return rc;
}

int NXGlobalParam::getHubnodePatchDirectory(std::string& path, DBtran* tran)
{
    return getText(NX_GP_PATCH_DIRECTORY, path, tran);
}

int NXGlobalParam::getHubnodePatchDirectoryUserName(std::string& userName, DBtran* tran)
{
    return getText(NX_GP_PATCH_DIRECTORY_USER_NAME, userName, tran);
}

int NXGlobalParam::getHubnodePatchDirectoryPassword(std::string& password, DBtran* tran)
{
    return getText(NX_GP_PATCH_DIRECTORY_PASSWORD, password, tran);
}

int NXGlobalParam::setHubnodePatchDirectory(const std::string& path, DBtran* tran)
{
    return set(NX_GP_PATCH_DIRECTORY, path, tran);
}

int NXGlobalParam::setHubnodePatchDirectoryUserName(const std::string& userName, DBtran* tran)
{
    return set(NX_GP_PATCH_DIRECTORY_USER_NAME, userName, tran);
}

int NXGlobalParam::setHubnodePatchDirectoryPassword(const std::string& password, DBtran* tran)
{
    // The test comes before set, so a refused text leaves the stored password as it was. An empty
    // text passes and clears it.
    if (!isStoredFormOrEmpty(password))
        return m_error.remember(NX_GLOBAL_PARAM_NOT_STORED_FORM, "The password is not in its stored form");
    return set(NX_GP_PATCH_DIRECTORY_PASSWORD, password, tran);
}

int NXGlobalParam::getUseSecureAgentInstall(bool& enabled, DBtran* tran)
{
    int value = 0;
    // A temporary object does the read in this static call and takes its error text with it, so
    // the caller gets only the code.
    int rc = NXGlobalParam().get(NX_GP_USE_SECURE_AGENT_INSTALL, value, tran);
    if (rc == NX_APPMODEL_NOT_SET) {
        enabled = false;
        return 0;
    }
    // Fail closed: a value that cannot be read counts as "login required".
    enabled = rc != 0 || value != 0;
    return rc;
}

int NXGlobalParam::getHNAllowBuiltinCertificates(bool& allow, DBtran* tran)
{
    // Set before the read so that a missing or unreadable parameter leaves it true; an unreadable
    // one still returns its error code.
    allow = true;
    int value = 1;
    int rc = NXGlobalParam().get(NX_GP_HN_ALLOW_BUILTIN_CERTIFICATES, value, tran);
    if (rc == NX_APPMODEL_NOT_SET)
        return 0;
    if (rc == 0)
        allow = value != 0;
    return rc;
}

int NXGlobalParam::getDirDelimiter(unsigned long appTypeId, std::string& content, DBtran* tran)
{
    NxAppTypeProp props(appTypeId, tran);
    int rc = props.DefaultContent(content);
    // The error text belongs to the local props, so it is passed on to this object's m_error,
    // where getErrorString looks.
    return rc == 0 ? 0 : m_error.remember(rc, props.getErrorString(rc));
}
