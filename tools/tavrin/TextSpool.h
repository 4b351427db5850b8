// Text that a command prints at its end, kept in a temporary file as it
// comes, so that the command's memory does not grow with what it reports.
#pragma once

#include <cstdio>
#include <string>

class CTextSpool {
public:
    CTextSpool() = default;
    ~CTextSpool();
    CTextSpool(const CTextSpool&) = delete;
    CTextSpool& operator=(const CTextSpool&) = delete;

    // Adds text after what is there. Without a temporary file (none can be
    // made, or a write to it failed, after which what it held is read back)
    // the text is kept in memory.
    void Append(const std::string& text);
    // Copies all the text to stdout.
    void Print();

private:
    // The text the file holds, copied out or read back.
    void CopyFile(std::FILE* to);
    std::string ReadBack();

    std::FILE* m_file = nullptr;
    bool m_opened = false;  // a temporary file was tried
    size_t m_written = 0;   // bytes of text in the file
    std::string m_memory;   // the text after the file's
};
