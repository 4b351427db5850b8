// Splitting and combining CSV lines: an arbitrary line splits as the rules
// applied byte by byte say (values, NULLs, whether it ended inside quotes),
// from a padded copy too; split, combined again and split again it gives the
// same columns, except that an empty value comes back as NULL (the one value
// that does not round-trip) unless empty values are written quoted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScriptFormat.h"
#include "SplitRules.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

struct COwned {
    CTavrinColumnList columns;
    ~COwned() { TavrinColumnRemoveAll(columns); }
};

typedef std::vector<std::optional<std::string>> Values;

void CheckAgainst(const Values& expected, const CTavrinColumnList& columns) {
    Check(columns.GetSize() == static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const CTavrinColumnData& column = columns[static_cast<int>(i)];
        if (!expected[i]) {
            Check(column.nullFlag != 0 && column.data == nullptr && column.length == 0);
        } else {
            Check(column.nullFlag == 0 && column.data != nullptr && column.data[column.length] == '\0' &&
                  std::string(column.data, column.length) == *expected[i]);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* line = reinterpret_cast<const char*>(data);
    TavrinFormat::CSplitSpace space;
    bool open = false;
    const Values expected = SplitByTheRules(std::string(line, size), open);
    // One list for all splits, as the reader keeps it: values are refilled.
    static COwned reused;
    Check(TavrinFormat::DivideCSV(line, size, reused.columns, space) == open);
    CheckAgainst(expected, reused.columns);
    const std::string padded = std::string(line, size) + std::string(TavrinFormat::kSplitPadding, '"');
    Check(TavrinFormat::DivideCSVPadded(padded.data(), size, reused.columns, space) == open);
    CheckAgainst(expected, reused.columns);

    COwned first;
    TavrinFormat::DivideCSV(line, size, first.columns, space);
    Check(first.columns.GetSize() >= 1);

    std::string combined;
    TavrinFormat::CombineCSV(combined, first.columns);
    COwned second;
    TavrinFormat::DivideCSV(combined.data(), combined.size(), second.columns, space);

    Check(first.columns.GetSize() == second.columns.GetSize());
    for (int i = 0; i < first.columns.GetSize(); ++i) {
        const CTavrinColumnData& a = first.columns[i];
        const CTavrinColumnData& b = second.columns[i];
        Check(a.length <= size);
        if (a.nullFlag != 0 || a.length == 0) {
            Check(b.nullFlag != 0 && b.data == nullptr);
        } else {
            Check(b.nullFlag == 0 && b.length == a.length && std::string(a.data, a.length) == std::string(b.data, b.length));
            Check(b.data[b.length] == '\0');
        }
    }
    // With empty values written quoted, every value comes back as it was.
    std::string quoted;
    TavrinFormat::CombineCSV(quoted, first.columns, true);
    COwned third;
    TavrinFormat::DivideCSV(quoted.data(), quoted.size(), third.columns, space);
    Check(third.columns.GetSize() == first.columns.GetSize());
    for (int i = 0; i < first.columns.GetSize(); ++i) {
        const CTavrinColumnData& a = first.columns[i];
        const CTavrinColumnData& c = third.columns[i];
        Check((a.nullFlag != 0) == (c.nullFlag != 0));
        if (a.nullFlag == 0) Check(std::string(a.data, a.length) == std::string(c.data, c.length));
    }
    // The BLOB data line test never reads past the line.
    TavrinFormat::IsBlobDataLine(TAVRIN_ENCRYPTION_NONE, line, size);
    return 0;
}
