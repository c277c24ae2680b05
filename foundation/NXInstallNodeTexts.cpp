// The check of the texts of a request's package nodes: each bounded, and
// paths, account names and URLs free of control characters.
#include "foundation/NXInstallNodeTexts.h"

#include <cctype>
#include <cstdint>

#include "foundation/NXInstallUtils.h"
#include "platform/message/CNMessageBase.h"

// Walks a message depth first and records a fault for each text that must not be stored, without
// changing the message. NXCheckNodeTexts calls itself for records and list items with a longer
// path, and each level appends to the caller's one fault vector, so a message without faults
// leaves that vector as it was. The length bound holds for each set text that is not secret; the
// attribute's name, tested here, decides whether its characters are checked too.
bool NXIsPathAccountOrUrl(const std::string& attribute)
{
    std::string lower = attribute;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The parts must be lower case, as they are sought in the lowered name: "adminConsoleUrl"
    // matches through "url", "userName" through "username". A bare "name" matches nothing.
    for (const char* part :
         {"path", "dir", "location", "folder", "username", "domainname", "account", "url", "alias", "mailbox"})
        if (lower.find(part) != std::string::npos)
            return true;
    return false;
}

void NXCheckNodeTexts(const CNMessageBase& node, const std::string& path, std::vector<NXNodeTextFault>& faults)
{
    const CNClassDef& cls = node.messageClass();
    for (std::uint16_t i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (!node.isSet(key))
            continue;
        if (field.kind == CNFieldKind::Text && !field.isSecret()) {
            const std::string& text = node.getstring(key);
            const std::string where = path + "/@" + field.name;
            // The bound is inclusive: 2048 bytes pass, 2049 are refused. A text that is too long
            // is not scanned further, so it yields one fault at most.
            if (text.size() > NX_NODE_TEXT_LIMIT) {
                faults.push_back({where, "is longer than " + std::to_string(NX_NODE_TEXT_LIMIT) + " bytes"});
            } else if (NXIsPathAccountOrUrl(field.name)) {
                // The names check knows control characters and UTF-8.
                const NXNameFault fault = UtilCheckName(text, false);
                if (fault == NXNameFault::ControlCharacter)
                    faults.push_back({where, "holds a control character"});
                else if (fault != NXNameFault::None)
                    faults.push_back({where, "is not valid UTF-8"});
            }
        } else if (field.kind == CNFieldKind::Record) {
            if (const CNMessageBase* child = node.getObjectAccessor(key))
                NXCheckNodeTexts(*child, path + "/" + field.name, faults);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (const CNMessageList* list = node.getlistobject(key))
                for (const CNMessageBase& item : *list)
                    NXCheckNodeTexts(item, path + "/" + field.name, faults);
        }
    }
}
