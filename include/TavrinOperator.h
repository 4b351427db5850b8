// The script operator: executes a script section by section against a
// database reached through the database access interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ComponentBase.h"
#include "DbAccess.h"
#include "TavrinColumn.h"
#include "TavrinExport.h"

// The host's progress indicator.
class TAVRIN_API ITavrinProgress {
public:
    // "ProgressStepIt" sends message 1029 (0x405) with both parameters 0.
    virtual void SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

protected:
    ~ITavrinProgress() = default;
};

class TAVRIN_API CTavrinOperator1 : public CComponentBase {
public:
    CTavrinOperator1();
    ~CTavrinOperator1() override;
};
