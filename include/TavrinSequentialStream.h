// A read-only ISequentialStream over a BLOB value stored as "BLOBData" lines
// of a script file: it records only the lines' positions and re-reads them
// through the operator's reader on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TavrinExport.h"
#include "Unknown.h"

class CTavrinReader1;

// One recorded "BLOBData" line.
struct TAVRIN_API CMorvikPosition {
    static constexpr uint32_t kUnset = 0xFFFFFFFF;

    uint32_t filePosition = kUnset;  // start position of the line
    uint32_t offset = kUnset;        // data bytes already delivered
    uint32_t remaining = kUnset;     // data bytes not yet delivered
    std::string decodeVersion;       // reader's decode version at the line
};

class TAVRIN_API CTavrinSequentialStream : public ISequentialStream {
public:
    CTavrinSequentialStream();
    ~CTavrinSequentialStream();
};
