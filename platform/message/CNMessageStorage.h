#pragma once
// Inside of a message: the stored value of each field and the content that
// the schema does not know. Used by CNMessageBase and the codec only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/bstring.h"
#include "platform/message/CNMessageBase.h"

using CNTextList = std::vector<std::string>;

struct CNFieldSlot {
    bool present = false;
    // The alternative matches the field's kind once the field has been used.
    std::variant<std::monostate, std::int64_t, std::string, bstring, std::unique_ptr<CNMessageBase>,
                 CNMessageList, CNTextList>
        value;
};

struct CNUnknownContent {
    // Attribute name and value, the value as it stood in the XML (references
    // not expanded), in the order read.
    std::vector<std::pair<std::string, std::string>> attributes;
    // Elements (and text) as XML, in the order read.
    std::vector<std::string> elements;

    bool empty() const { return attributes.empty() && elements.empty(); }
};
