// Key and password files: secrets read from files the user alone can read,
// so that they never appear on a command line, in the environment of other
// processes or in any output.
#pragma once

#include <string>

#include <tavrinscript/TavrinScript.h>

// Text that is wiped from memory when it goes.
class CSecretText {
public:
    CSecretText() = default;
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    ~CSecretText();

    std::string& Get() { return m_text; }
    const std::string& Get() const { return m_text; }

private:
    std::string m_text;
};

// Reads a whole file of at most maxBytes bytes into content. Refuses (false,
// error set) a file that group or others may access, with loosePattern (one
// "{}" for the path, one for the mode) as the message.
bool ReadPrivateFile(const std::string& path, size_t maxBytes, const char* loosePattern,
                     const char* unreadablePattern, CSecretText& content, std::string& error);

// Loads a key file: exactly 16, 24 or 32 bytes of raw key material, or that
// many bytes written as hex digits (32, 48 or 64 of them, blanks and a line
// end around them allowed). Hex digits that make a key of one of those
// lengths are read as hex.
bool LoadKeyFile(const std::string& path, CEncryptionKey& key, std::string& error);
