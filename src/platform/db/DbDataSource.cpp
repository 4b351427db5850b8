#include "DbAccess.h"
unsigned long CDbObject::AddRef() { return ++m_refCount; }
unsigned long CDbObject::Release() { const unsigned long c = --m_refCount; if (c == 0) delete this; return c; }
CDbObject::~CDbObject() = default;
CDbDataSource1::CDbDataSource1() = default;
CDbDataSource1::~CDbDataSource1() = default;
