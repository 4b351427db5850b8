#include "TextSpool.h"

#include <algorithm>

CTextSpool::~CTextSpool() {
    if (m_file) std::fclose(m_file);
}

void CTextSpool::Append(const std::string& text) {
    if (!m_opened) {
        m_opened = true;
        m_file = std::tmpfile();
    }
    if (m_file) {
        if (std::fwrite(text.data(), 1, text.size(), m_file) == text.size()) {
            m_written += text.size();
            return;
        }
        // What the file held before this text goes to memory, and the rest
        // after it.
        m_memory = ReadBack();
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_memory += text;
}

void CTextSpool::Print() {
    if (m_file) CopyFile(stdout);
    std::fputs(m_memory.c_str(), stdout);
}

void CTextSpool::CopyFile(std::FILE* to) {
    std::fflush(m_file);
    std::rewind(m_file);
    char buffer[1 << 16];
    for (size_t left = m_written; left > 0;) {
        const size_t got = std::fread(buffer, 1, std::min(left, sizeof buffer), m_file);
        if (got == 0) break;
        std::fwrite(buffer, 1, got, to);
        left -= got;
    }
}

std::string CTextSpool::ReadBack() {
    std::string bytes;
    std::fflush(m_file);
    std::rewind(m_file);
    bytes.resize(m_written);
    bytes.resize(std::fread(bytes.data(), 1, m_written, m_file));
    return bytes;
}
