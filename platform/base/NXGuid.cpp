// New random GUIDs in the text form the domain's clients store.
#include "platform/base/NXGuid.h"

#include <uuid/uuid.h>

std::string NXNewGuid()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    return text;
}
