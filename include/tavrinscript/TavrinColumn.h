// Column values and the column list: one script line as an ordered list of
// counted byte buffers with NULL flags.
#pragma once

#include <cstdint>

#include <tavrinscript/TavrinArray.h>
#include <tavrinscript/TavrinExport.h>

// One column value. data holds length bytes followed by one NUL, or is null
// for a NULL value. Assignment shares the buffer; this class never frees it.
class TAVRIN_API CTavrinColumnData {
public:
    char* data = nullptr;
    uint32_t length = 0;
    int nullFlag = 0;  // non-zero for NULL, kept exactly as given

    CTavrinColumnData() = default;
    CTavrinColumnData(const CTavrinColumnData&) = default;
    CTavrinColumnData& operator=(const CTavrinColumnData& other);
};

typedef tavrin::CArray<CTavrinColumnData> CTavrinColumnList;

// Appends a value: NULL (data null, length 0) when nullFlag is non-zero,
// otherwise a copy of length bytes of source plus a NUL. Returns the new
// value's index, or -1 when length + 1 does not fit in 32 bits or source is
// null with a non-zero length (nothing is allocated then). The buffer belongs
// to the list.
TAVRIN_API int TavrinColumnAdd(CTavrinColumnList& columns, int nullFlag, const char* source,
                               uint32_t length);

// Replaces the value at index like TavrinColumnAdd would build it; the new
// buffer is filled before the old one is freed, so source may point into the
// value replaced. Returns 1, or 0 for an index out of range or a value that
// TavrinColumnAdd would refuse (nothing changes then).
TAVRIN_API int TavrinColumnChange(CTavrinColumnList& columns, int index, int nullFlag,
                                  const char* source, uint32_t length);

// Frees every non-null buffer and empties the list.
TAVRIN_API void TavrinColumnRemoveAll(CTavrinColumnList& columns);
