// The root of the row classes: a row object with one column object per column.
#include "platform/db/NXDBRowBase.h"

// Gives row classes their common base: ownership of the column objects, defaults for the virtual
// queries, and one semaphore shared by all of them, which NXDBRow holds while filling its statics.
NXSimpleDBSem* NXDBRowBase::s_semColumnVec = new NXSimpleDBSem(1);

NXDBRowBase::NXDBRowBase() = default;

NXDBRowBase::~NXDBRowBase()
{
    for (NXDBDataTypeBase* column : m_columnList)
        delete column;
    m_columnList.clear();
}

void NXDBRowBase::makeColumns(std::vector<NXDBDataTypeBase*>&) const {}

void NXDBRowBase::lock()
{
    s_semColumnVec->wait();
}

void NXDBRowBase::unLock()
{
    s_semColumnVec->release(1);
}

std::string NXDBRowBase::getColumnName(const int& i)
{
    return getColumnName_t2(i);
}

std::vector<NXDBDataTypeBase*> NXDBRowBase::getData()
{
    return columnObjects();
}

std::string NXDBRowBase::getStructDef()
{
    return {};
}

int NXDBRowBase::getHeaderType()
{
    return -1;
}

int NXDBRowBase::searchForeignKey(std::string)
{
    return 0;
}

// Copies nothing, since sharing the column pointers would make both destructors delete the same
// objects.
NXDBRowBase& NXDBRowBase::operator=(NXDBRowBase&)
{
    return *this;
}

std::string NXDBRowBase::fillForTime(const char* schema)
{
    std::string out = schema ? schema : "";
    // "i|x|" becomes "i|b|", for example; separators and widths stay as they are.
    for (char& c : out)
        if (c == 'x')
            c = 'b';
    return out;
}
