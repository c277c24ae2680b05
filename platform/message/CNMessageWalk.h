#pragma once
// A walk over a record and every record under it: child records and the
// items of record lists, parents before their children.
#include "platform/message/CNMessageBase.h"

// Calls `visit` for every record of the tree under `record`, itself included.
template <class Visit>
void CNForEachRecord(CNMessageBase& record, Visit& visit)
{
    visit(record);
    const CNClassDef& cls = record.messageClass();
    for (int i = 0; i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldKey key{cls.id, field.id};
        if (field.kind == CNFieldKind::Record) {
            if (CNMessageBase* child = record.getObjectAccessor(key, false))
                CNForEachRecord(*child, visit);
        } else if (field.kind == CNFieldKind::RecordList) {
            if (CNMessageList* list = record.getlistobject(key, false))
                for (CNMessageBase& item : *list)
                    CNForEachRecord(item, visit);
        }
    }
}
