// The object factory.
#pragma once

#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/TavrinExport.h>

enum CIDDBSCRIPT {
    CIDDBSCRIPT_WRITER = 1,    // CTavrinWriter1
    CIDDBSCRIPT_READER = 2,    // CTavrinReader1
    CIDDBSCRIPT_OPERATOR = 3,  // CTavrinOperator1
};

// Creates the object of the given kind (a CIDDBSCRIPT value) with one
// reference, which belongs to the caller: *object := the new object and the
// result is 1. Any other kind, or a null object, returns 0 and leaves
// *object as it was.
TAVRIN_API int TavrinCreateInstance(int kind, CComponentBase** object);
