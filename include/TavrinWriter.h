// The script writer: turns column lists into lines and stores them in the
// chosen record form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Cipher.h"
#include "ComponentBase.h"
#include "TavrinColumn.h"
#include "TavrinEncryptionType.h"
#include "TavrinExport.h"

class CWriteFile;

class TAVRIN_API CTavrinWriter1 : public CComponentBase {
public:
    CTavrinWriter1();
    ~CTavrinWriter1() override;  // closes an open file

    // Virtual slot order after the base's: SetFileName, Open, Close,
    // WriteCSV, SetEncodeVersion.
    virtual int SetFileName(const char* name);
    // Creates (or truncates) the named file for the record form type.
    virtual int Open(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    // A file error of the close reaches the caller as an exception.
    virtual int Close();
    // Writes one line as one record. plainLine pointing to 0 writes a text
    // line whatever the writer's type; null or non-zero uses the type.
    virtual int WriteCSV(const CTavrinColumnList& columns, const int* plainLine = nullptr);
    virtual void SetEncodeVersion(std::string version);
};
