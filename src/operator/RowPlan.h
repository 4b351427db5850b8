// Which columns the rows of a table block set from their lines and which the
// host's replacement values fill, worked out once per change of the column
// names, the "SetColumn" lines or the host's values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinColumn.h>

class CRowPlan {
public:
    // One "SetColumn" column.
    struct CHostValue {
        std::string column;
        const CTavrinColumnData* data = nullptr;  // into the host's values; null: not registered
    };

    // The plan no longer holds: it is made again before the next row.
    void Invalidate() { m_valid = false; }
    // Makes the plan unless it holds. The plan points into all three, which
    // must stay unchanged until Invalidate.
    void Update(const std::vector<std::string>& columnNames,
                const std::map<std::string, std::string>& setColumns,
                const std::map<std::string, CTavrinColumnData>& replaceData) {
        if (!m_valid) Make(columnNames, setColumns, replaceData);
    }

    // Per column name, the name for the rowset, or null for a "SetColumn"
    // column (the line's value is not used).
    const char* const* GetRowColumns() const { return m_rowColumns.data(); }
    // The values of a row line's columns 1 to count, in the plan's buffer,
    // reused row after row.
    CDbRowValue* TakeValues(const CTavrinColumnList& columns, uint32_t count);
    const std::vector<CHostValue>& GetHostValues() const { return m_hostValues; }

private:
    void Make(const std::vector<std::string>& columnNames,
              const std::map<std::string, std::string>& setColumns,
              const std::map<std::string, CTavrinColumnData>& replaceData);

    bool m_valid = false;
    std::vector<const char*> m_rowColumns;
    std::vector<CDbRowValue> m_rowValues;
    std::vector<CHostValue> m_hostValues;
};
