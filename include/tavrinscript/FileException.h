// The file error of the file layer. Hosts meet it where the writer's Close
// lets a failed close through, so it is exported and can be caught by type.
#pragma once

#include <cstddef>
#include <string>

#include <tavrinscript/TavrinExport.h>

namespace tavrin {

// A file error: "<file name>: <OS error text>", or "<file name>: <reason>"
// for a fault that the OS does not see (a damaged compressed file).
class TAVRIN_API CFileException {
public:
    CFileException(const std::string& fileName, int errorNumber);
    CFileException(const std::string& fileName, const char* reason);

    const std::string& GetText() const { return m_text; }
    // Copies at most size - 1 bytes of the text and a NUL into buffer (size
    // at least 1), as the error's own text is handed to an error record.
    void GetErrorText(char* buffer, size_t size) const;

private:
    std::string m_text;
};

}  // namespace tavrin
