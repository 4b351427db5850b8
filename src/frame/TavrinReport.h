// Reporting a failure into an object's error record. Each report site passes
// its own __LINE__, which the record keeps.
#pragma once

#include "TavrinMessages.h"

// Inside a member of a CComponentBase-derived class: records message (and
// detail, or null) under the module name and the given source unit.
#define TAVRIN_REPORT(unit, message, detail) \
    SetErrorRecord(TavrinMessage::kModule, (unit), __LINE__, (message), (detail))
