#pragma once
// Reads a message whose class is not known beforehand: the class is the
// registered one whose XML name is the text's top element.
#include <memory>
#include <string_view>

#include "platform/message/CNMessageBase.h"

class XMLDecoder {
public:
    // A new message of the top element's class, read from `text` with the
    // given origin; null when the top element names no registered class
    // (`result` CN_CODEC_WRONG_TOP_ELEMENT) or the text does not read
    // (`result` the codec's result). `result` may be null.
    static std::unique_ptr<CNMessageBase> decode(std::string_view text, CNMessageOrigin origin, int* result = nullptr);

    // The name of the text's first element, after any XML declaration,
    // processing instructions, comments and white space; empty when the text
    // starts with anything else.
    static std::string_view topElementName(std::string_view text);
};
