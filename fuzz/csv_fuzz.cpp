// Splitting and combining CSV lines: an arbitrary line split into columns,
// combined again and split again gives the same columns, except that an
// empty value comes back as NULL (the one value that does not round-trip).
#include <cstdint>
#include <string>

#include "ScriptFormat.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

struct COwned {
    CTavrinColumnList columns;
    ~COwned() { TavrinColumnRemoveAll(columns); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* line = reinterpret_cast<const char*>(data);
    std::vector<uint32_t> scratch;
    std::vector<uint16_t> quoteBits;
    COwned first;
    TavrinFormat::DivideCSV(line, size, first.columns, scratch, quoteBits);
    Check(first.columns.GetSize() >= 1);

    std::string combined;
    TavrinFormat::CombineCSV(combined, first.columns);
    COwned second;
    TavrinFormat::DivideCSV(combined.data(), combined.size(), second.columns, scratch, quoteBits);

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
    // The BLOB data line test never reads past the line.
    TavrinFormat::IsBlobDataLine(TAVRIN_ENCRYPTION_NONE, line, size);
    return 0;
}
