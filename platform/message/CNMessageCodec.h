#pragma once
// Options and results of the XML codec of messages (CNMessageBase::serialize
// and unserialize).
#include <cstddef>

// Results of unserialize and serialize: 0 is success.
enum CNCodecResult : int {
    CN_CODEC_OK = 0,
    CN_CODEC_TOO_LARGE = 1,         // the text is over the size limit
    CN_CODEC_DOCTYPE = 2,           // the text carries a document type declaration
    CN_CODEC_NOT_XML = 3,           // not well-formed XML
    CN_CODEC_TOO_DEEP = 4,          // elements nested deeper than the limit
    CN_CODEC_WRONG_TOP_ELEMENT = 5, // the top element is not the message's class
    CN_CODEC_BAD_CONTENT = 6,       // a value or element the schema cannot take
    CN_CODEC_NO_MEMORY = 7,         // memory ran out while reading or writing
};

struct CNDecodeOptions {
    // Largest text accepted, in bytes.
    std::size_t maxSize = 16u << 20;
    // Deepest nesting of elements accepted, the top element being level 1.
    // It also bounds the recursion of the reader, so keep it modest.
    unsigned maxDepth = 100;
};

struct CNEncodeOptions {
    // Write every secret field (and every attribute the schema does not know
    // that carries the name of a secret field) as eight asterisks: the form
    // for logs.
    bool maskSecrets = false;
    // One element a line, indented by two blanks a level: the form for people.
    bool indent = false;
};

// Eight asterisks: what a masked value is written as.
inline constexpr const char* CN_MASKED_VALUE = "********";
