// Reading a message whose class is not known beforehand, by the XML name of
// its top element.
#include "platform/message/XMLDecoder.h"

#include "platform/message/CNMessageSchema.h"

// Skips white space and closed "<?...?>" blocks, then cuts the name out of the first remaining
// tag. The result is a view into `text`, so it is valid only as long as the caller's buffer.
std::string_view XMLDecoder::topElementName(std::string_view text)
{
    std::size_t at = 0;
    for (;;) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos || text[at] != '<')
            return {};
        std::string_view rest = text.substr(at);
        std::size_t end = std::string_view::npos;
        if (rest.starts_with("<?"))
            end = rest.find("?>");
        else if (rest.starts_with("<!--"))
            end = rest.find("-->");
        else
            break;
        if (end == std::string_view::npos)
            return {};
        at += end + 2;
    }
    // The name needs a delimiter after it: `<a b="1">` gives nameEnd 2 and the name "a", while a
    // text cut off inside the name gives an empty result.
    std::size_t nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
    if (nameEnd == std::string_view::npos)
        return {};
    return text.substr(at + 1, nameEnd - at - 1);
}

std::unique_ptr<CNMessageBase> XMLDecoder::decode(std::string_view text, CNMessageOrigin origin, int* result)
{
    const std::string_view name = topElementName(text);
    // An empty name skips the registry and ends in the same result as an unregistered one.
    const CNClassDef* cls = name.empty() ? nullptr : CNMessageRegistry::findClassByXmlName(name);
    if (!cls) {
        if (result)
            *result = CN_CODEC_WRONG_TOP_ELEMENT;
        return nullptr;
    }
    std::unique_ptr<CNMessageBase> message(cls->create());
    message->setOrigin(origin);
    // Reads the whole text again from its start, not from the element found above.
    const int rc = message->unserialize(text);
    if (result)
        *result = rc;
    if (rc != CN_CODEC_OK)
        return nullptr;
    return message;
}
