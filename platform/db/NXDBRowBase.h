#pragma once
// Root of the row classes (X_t2): a row object owns one column object per
// column and describes its table to the database access layer.
#include <map>
#include <string>
#include <vector>

#include "platform/base/NxSemaphore.h"
#include "platform/db/NXDBDataTypeBase.h"

using NXDBForeignKeyMap = std::map<std::string, std::map<std::string, std::string>>;

class NXDBRowBase {
public:
    NXDBRowBase();
    NXDBRowBase(const NXDBRowBase&) = delete;

    // The class lock of all row classes: guards the first filling of a row
    // class's statics.
    virtual void lock();
    virtual void unLock();
    // Deletes the column objects.
    virtual ~NXDBRowBase();
    virtual std::string getColumnName(const int& i);
    virtual std::vector<NXDBDataTypeBase*> getData();
    virtual int getSerialColNum() = 0;
    virtual std::string getTableName() = 0;
    virtual std::string getPrimaryWhere() = 0;
    virtual std::vector<NXDBDataTypeBase*> getPrimaryData() = 0;
    virtual std::string getStructDef();
    virtual void setTableName(std::string name) = 0;
    virtual const char* getColumnName_t2(const int& i) const = 0;
    virtual void pushColumnName(const char* name) = 0;
    virtual int getHeaderType();
    virtual int searchForeignKey(std::string name);
    // Copies nothing: row objects are not assigned. Not virtual: no row class
    // overrides it, and each row class's own implicit assignment would
    // otherwise hide a virtual one.
    NXDBRowBase& operator=(NXDBRowBase& other);

    // The schema string with every `x` (time kept as a number) read as `b`.
    static std::string fillForTime(const char* schema);

    // The column objects in table order, without a copy.
    const std::vector<NXDBDataTypeBase*>& columnObjects() const
    {
        if (!m_columnsMade) {
            m_columnsMade = true;
            makeColumns(m_columnList);
        }
        return m_columnList;
    }

    static NXSimpleDBSem* s_semColumnVec;

protected:
    // Appends one column object per column, in table order. Most row objects
    // are built with a table wrapper and never asked for their columns, so
    // the objects are made when first asked for.
    virtual void makeColumns(std::vector<NXDBDataTypeBase*>& columns) const;

    std::string m_serialColName;
    void* m_pAccess1 = nullptr;
    void* m_pAccess2 = nullptr;
    void* m_pAccess3 = nullptr;

private:
    mutable bool m_columnsMade = false;
    mutable std::vector<NXDBDataTypeBase*> m_columnList; // owning
};
