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
