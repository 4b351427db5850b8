// A column list whose value buffers are freed when it goes out of scope.
#pragma once

#include <tavrinscript/TavrinColumn.h>

class CColumnListOwner {
public:
    CColumnListOwner() = default;
    CColumnListOwner(const CColumnListOwner&) = delete;
    CColumnListOwner& operator=(const CColumnListOwner&) = delete;
    ~CColumnListOwner() { TavrinColumnRemoveAll(m_columns); }

    CTavrinColumnList& Get() { return m_columns; }

private:
    CTavrinColumnList m_columns;
};
