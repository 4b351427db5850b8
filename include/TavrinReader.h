// The script reader: reads a script file record by record and returns each
// line as a column list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Cipher.h"
#include "ComponentBase.h"
#include "TavrinColumn.h"
#include "TavrinEncryptionType.h"
#include "TavrinExport.h"

class CReadFile;

class TAVRIN_API CTavrinReader1 : public CComponentBase {
public:
    CTavrinReader1();
    ~CTavrinReader1() override;  // calls Close

    // Stores a copy of name for the next Open. Returns 1.
    int SetFileName(const char* name);
    // Opens the named file read only. 1 on success; 0 when it cannot be
    // opened (no message) or on a file error (its text is recorded).
    int Open();
    // Closes an open reader and resets type, key, decode version, trim mode
    // and undo position. 1 also when not open.
    int Close();
    // Type 2 or 3 needs key material; every other type an empty key.
    int SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    void SetDecodeVersion(std::string version);
    std::string GetDecodeVersion() const;
    int SetTrimMode(int mode);
    int GetTrimMode() const;

    // Reads the next record (or, with readAt, the record starting at *readAt,
    // after which the file returns to where it was) into columns, freeing
    // their previous values. startPosition := the record's start position (in
    // read-at mode: the position the file returns to). On failure columns are
    // unchanged; end of file is recorded with detail "ECS010".
    int ReadCSV(CTavrinColumnList& columns, uint32_t& startPosition, const uint32_t* readAt = nullptr);
    // The next sequential ReadCSV returns the last sequentially read line again.
    int UndoReadCSV();
};
