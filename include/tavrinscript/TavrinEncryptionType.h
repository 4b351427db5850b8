// Record forms of a script file.
#pragma once

#include <cstdint>

enum TAVRIN_ENCRYPTION_TYPE : int32_t {
    TAVRIN_ENCRYPTION_NONE = 0,   // text lines ended by CR LF
    TAVRIN_ENCRYPTION_CODEC = 1,  // length field + codec-encoded line
    TAVRIN_ENCRYPTION_AES_2 = 2,  // length field + encoded vector + ciphertext
    TAVRIN_ENCRYPTION_AES_3 = 3,  // framed and processed like type 2
};
// Any other value is accepted and handled as TAVRIN_ENCRYPTION_NONE.
