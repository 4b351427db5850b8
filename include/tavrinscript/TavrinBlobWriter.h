// Writing a BLOB value into a script: the "BLOB" line naming the column, the
// value as "BLOBData" lines, and "/BLOB".
#pragma once

#include <cstdint>

#include <tavrinscript/TavrinExport.h>
#include <tavrinscript/TavrinWriter.h>
#include <tavrinscript/Unknown.h>

// Writes the block for column with size bytes of data, through an open
// writer, in the writer's record form and encode version. Each "BLOBData"
// line carries as many bytes as its record form holds for any bytes, so no
// line is ever refused; only one line is held in memory at a time. An empty
// value (size 0) is one empty piece: "BLOBData," in the text and cipher
// forms, "BLOBData,\"\"" in the codec form, each of which reads back as the
// keyword and an empty value (a block with no piece stands for NULL). Returns
// 1, or 0 with the reason in the writer's error record. After a failure the
// block may lack its "/BLOB" line, so a reader never takes the partial value
// for a whole one.
TAVRIN_API int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const void* data, uint64_t size);
// The same with the bytes pulled from stream: exactly size bytes are read.
// A stream that fails or ends before size bytes fails the call.
TAVRIN_API int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, ISequentialStream* stream,
                               uint64_t size);

// A "BLOB" line may name, in its third column, the type the value is stored
// as where its column holds values of any type (SQLite's columns without a
// declared type): one of these words. A block without one stores the value
// as its column's own type (a BLOB in such a column), as before.
inline constexpr char kTavrinBlobTypeText[] = "text";
inline constexpr char kTavrinBlobTypeBinary[] = "blob";
inline constexpr char kTavrinBlobTypeInteger[] = "integer";
inline constexpr char kTavrinBlobTypeReal[] = "real";
// "line": stored as the same bytes standing on the row's line would be (a
// text in a column that is not long), for a value moved off a line too long
// for its record.
inline constexpr char kTavrinBlobTypeLine[] = "line";

// The same two with valueType (one of the words above, or null for none) on
// the "BLOB" line.
TAVRIN_API int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const char* valueType,
                               const void* data, uint64_t size);
TAVRIN_API int TavrinWriteBLOB(CTavrinWriter1& writer, const char* column, const char* valueType,
                               ISequentialStream* stream, uint64_t size);
