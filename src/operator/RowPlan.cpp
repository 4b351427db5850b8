#include "RowPlan.h"

void CRowPlan::Make(const std::vector<std::string>& columnNames,
                    const std::map<std::string, std::string>& setColumns,
                    const std::map<std::string, CTavrinColumnData>& replaceData) {
    m_rowColumns.assign(columnNames.size(), nullptr);
    for (size_t index = 0; index < columnNames.size(); ++index) {
        if (setColumns.count(columnNames[index]) == 0) m_rowColumns[index] = columnNames[index].c_str();
    }
    m_hostValues.clear();
    for (const auto& [column, key] : setColumns) {
        const auto found = replaceData.find(key);
        m_hostValues.push_back({column, found == replaceData.end() ? nullptr : &found->second});
    }
    m_valid = true;
}

CDbRowValue* CRowPlan::TakeValues(const CTavrinColumnList& columns, uint32_t count) {
    m_rowValues.resize(count);
    for (uint32_t index = 0; index < count; ++index) {
        const CTavrinColumnData& value = columns[static_cast<int>(index) + 1];
        m_rowValues[index] = {value.data, value.length, value.nullFlag};
    }
    return m_rowValues.data();
}
