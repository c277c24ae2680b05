// What the generated table and stored-procedure records share: their texts,
// column objects and foreign-key maps.
#include "platform/db/NXDBRecord.h"

// Does the shared work of the generated records: replaces heap texts, makes column objects by
// schema kind, and turns a description's keys and columns into a map and a list text.
bool NXDBRecordBase::setText(char*& field, const char* text)
{
    nxdb_record::copy(field, const_cast<char* const&>(text));
    return true;
}

void nxdb_record::copy(char*& to, char* const& from)
{
    if (to == from)
        return;
    char* text = nullptr;
    if (from) {
        std::size_t len = std::strlen(from);
        text = new char[len + 1];
        std::memcpy(text, from, len + 1);
    }
    // Freed only after the copy is complete, so a failed allocation leaves the old text in place
    // and a source pointing into it stays readable.
    delete[] to;
    to = text;
}

std::unique_ptr<NXDBDataTypeBase> nxdbMakeColumnObject(char kind)
{
    switch (kind) {
    case 'i':
        return std::make_unique<NXDBIntType>();
    case 'x':
    case 'b':
        return std::make_unique<NXDBInt64Type>();
    case 'f':
        return std::make_unique<NXDBFloatType>();
    case 't':
        return std::make_unique<NXDB_datetime>();
    default:
        return std::make_unique<NXDB_string>();
    }
}

NXDBForeignKeyMap nxdbForeignKeyMap(const NXDBObjectInfo& info)
{
    NXDBForeignKeyMap map;
    // Unused slots of the fixed key array hold nulls and are skipped; a repeated table and column
    // pair keeps the last entry.
    for (const NXDBForeignKey& key : info.foreignKeys)
        if (key.table && key.column && key.referenced)
            map[key.table][key.column] = key.referenced;
    return map;
}

std::string nxdbColumnListText(const NXDBColumnLayout* columns, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ", ";
        text += columns[i].name;
    }
    return text;
}
