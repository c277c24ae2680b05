// The virtual-server agent's view of the application-manager objects: instance
// kind, backup set discovery and subclient settings.
#include "platform/appmodel/VirtualServerObjects.h"

#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"

namespace {

// Turns typed settings of a virtual-server subclient into property texts and back, and packs a
// name, GUID, ESX server and two flags into one value. The subclient settings go through read and
// write, which ask the fault-injection hook before they touch the property. VirtualServerProperty
// works apart from them: format joins the fields with this separator and the constructor splits
// them again by position, so the two must keep the same order.
constexpr char kFieldSeparator = '\x1F';

// Keeps empty fields, because the caller finds a field by its position: two separators in a row
// give an empty field between them. An empty value gives one empty field, so the result is never
// empty.
std::vector<std::string> splitFields(const std::string& value)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = value.find(kFieldSeparator, start);
        fields.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        // After a trailing separator, start equals the size of value; find and substr both accept
        // that, and the last field comes out empty.
        start = end + 1;
    }
}

} // namespace

// --- VirtualServerSubclientConfiguration -------------------------------------

int VirtualServerSubclientConfiguration::read(const char* operation, const char* name, std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(operation))
        return m_row.fail(rc, std::string("injected failure of ") + operation);
    return getProperty(name, value, tran);
}

int VirtualServerSubclientConfiguration::write(const char* operation, const char* name, const std::string& value,
                                               DBtran* tran)
{
    // An injected failure returns before setProperty is called, so the property keeps its old
    // value.
    if (int rc = NxFaultInjection::check(operation))
        return m_row.fail(rc, std::string("injected failure of ") + operation);
    return setProperty(name, value, tran);
}

int VirtualServerSubclientConfiguration::getBackupViewLevel(VirtualServerBackupViewLevelType& level, DBtran* tran)
{
    std::string text;
    int rc = read(NXAM_OP_VS_GET_VIEW_LEVEL, NX_VS_PROP_BACKUP_VIEW_LEVEL, text, tran);
    // A subclient that never had a level set counts as disk level, with result 0.
    if (rc == NX_APPMODEL_NOT_SET) {
        level = VS_BACKUP_VIEW_DISK;
        return 0;
    }
    if (rc != 0)
        return rc;
    // The whole text must be one of these digits, so an empty text or "01" is an error. The
    // conversion below relies on it, as it looks at the first character only: '2' - '0' gives 2.
    if (text != "1" && text != "2" && text != "3")
        return m_row.fail(NXDB_E_FORMAT, "Backup view level of subclient [" + std::to_string(m_row.id()) +
                                             "] is not a level: " + text);
    level = static_cast<VirtualServerBackupViewLevelType>(text[0] - '0');
    return 0;
}

int VirtualServerSubclientConfiguration::setBackupViewLevel(VirtualServerBackupViewLevelType level, DBtran* tran)
{
    // Stored as the enum's number in decimal. A new level also needs a place in the test of
    // getBackupViewLevel, or it could be written but not read back.
    return write(NXAM_OP_VS_SET_VIEW_LEVEL, NX_VS_PROP_BACKUP_VIEW_LEVEL, std::to_string(static_cast<int>(level)),
                 tran);
}

int VirtualServerSubclientConfiguration::getVMDynamicContent(std::string& document, DBtran* tran)
{
    // No default is put in here: NX_APPMODEL_NOT_SET reaches the caller when no document was ever
    // set.
    return read(NXAM_OP_VS_GET_DYNAMIC_CONTENT, NX_VS_PROP_DYNAMIC_CONTENT, document, tran);
}

int VirtualServerSubclientConfiguration::setVMDynamicContent(const std::string& document, DBtran* tran)
{
    return write(NXAM_OP_VS_SET_DYNAMIC_CONTENT, NX_VS_PROP_DYNAMIC_CONTENT, document, tran);
}

int VirtualServerSubclientConfiguration::setVMFilters(const std::string& document, DBtran* tran)
{
    return write(NXAM_OP_VS_SET_FILTERS, NX_VS_PROP_FILTERS, document, tran);
}

int VirtualServerSubclientConfiguration::setQuiesceCorvina(bool on, DBtran* tran)
{
    // Off is written as "0" rather than by removing the property.
    return write(NXAM_OP_VS_SET_QUIESCE, NX_VS_PROP_QUIESCE, on ? "1" : "0", tran);
}

int VirtualServerSubclientConfiguration::setPerformDSFreespaceCheck(bool on, DBtran* tran)
{
    return write(NXAM_OP_VS_SET_DS_FREESPACE, NX_VS_PROP_DS_FREESPACE_CHECK, on ? "1" : "0", tran);
}

// --- VirtualServerProperty ---------------------------------------------------

VirtualServerProperty::VirtualServerProperty(const ApplProperty& property) : m_value(property.getValue())
{
    const std::vector<std::string> fields = splitFields(m_value);
    // Makes a value with fewer fields readable: "vm1" alone gives that name, an empty GUID and
    // server, and both flags false. kNone is static because the lambda returns a reference that
    // must outlive the call.
    auto field = [&fields](std::size_t i) -> const std::string& {
        static const std::string kNone;
        return i < fields.size() ? fields[i] : kNone;
    };
    m_name = field(0);
    m_guid = field(1);
    m_esxServer = field(2);
    m_autoDiscovered = field(3) == "1";
    m_configured = field(4) == "1";
}

std::string VirtualServerProperty::format(const std::string& name, const std::string& guid,
                                          const std::string& esxServer, bool autoDiscovered, bool configured)
{
    std::string value = name;
    // Each part brings its separator in front, even when the part is empty, so five fields always
    // have four separators and keep their positions. Nothing is escaped, so no field may contain
    // the separator itself.
    for (const std::string& part :
         {guid, esxServer, std::string(autoDiscovered ? "1" : "0"), std::string(configured ? "1" : "0")}) {
        value += kFieldSeparator;
        value += part;
    }
    return value;
}
