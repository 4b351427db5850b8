// The script operator: executes a script section by section against a
// database reached through the database access interface.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Cipher.h"
#include "ComponentBase.h"
#include "DbAccess.h"
#include "TavrinColumn.h"
#include "TavrinEncryptionType.h"
#include "TavrinExport.h"

// What the current run has done so far. Reset by PrepareExecute.
struct CTavrinRunCounters {
    uint64_t linesRead = 0;     // every line read in this run
    uint64_t rowsStored = 0;    // rows the rowsets acknowledged (CommitRow)
    uint64_t blobBytes = 0;     // bytes handed to the database as long values
    uint64_t bytesRead = 0;     // script bytes read: the reader's position
};

// The host's progress indicator.
class TAVRIN_API ITavrinProgress {
public:
    // "ProgressStepIt" sends message 1029 (0x405) with both parameters 0.
    virtual void SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Called after every stored row and every "BLOBData" line, so a host can
    // follow a long section; keep it cheap (throttle in the host).
    virtual void OnRunProgress(const CTavrinRunCounters& counters);

protected:
    ~ITavrinProgress() = default;
};

class TAVRIN_API CTavrinOperator1 : public CComponentBase {
public:
    CTavrinOperator1();
    ~CTavrinOperator1() override;

    // Extensions for hosts:
    // The record form applied to the reader after every Open in
    // PrepareExecute (default: plain, no key). Same key rule as the reader's.
    int SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    // Start position and 1-based ordinal (every line read in this run) of the
    // line read last; ordinal 0 before the first line.
    uint32_t GetLastLinePosition() const;
    uint64_t GetLastLineNumber() const;
    const CTavrinRunCounters& GetRunCounters() const;
};
