#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

// Closes a descriptor when it goes.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {}
    // Copying is barred because two owners would close the same descriptor twice.
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor() {
        // Negative when open failed, and then there is nothing to close.
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The hex digits of text between blanks at its ends, decoded into material;
// false when text is not blanks around an even run of hex digits.
bool DecodeHex(const std::string& text, CSecretText& material) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    // Each byte needs two digits, so an odd run is refused, as is text of blanks only.
    if (begin == end || (end - begin) % 2 != 0) return false;
    material.Get().reserve((end - begin) / 2);  // no reallocation leaves a copy behind
    for (size_t i = begin; i < end; i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        // material may already hold some decoded bytes here, so callers must not use it after
        // false.
        if (high < 0 || low < 0) return false;
        // The first digit is the high half: 4f gives 4 * 16 + 15 = 79.
        material.Get().push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

bool IsKeyLength(size_t length) { return length == 16 || length == 24 || length == 32; }

}  // namespace

CSecretText::~CSecretText() {
    // explicit_bzero is used because a compiler may drop a plain memset on memory that is about to
    // be freed. Only the current size is wiped, so code that shortens the text has to clear the
    // tail first.
    if (!m_text.empty()) explicit_bzero(m_text.data(), m_text.size());
}

bool ReadPrivateFile(const std::string& path, size_t maxBytes, const char* loosePattern,
                     const char* unreadablePattern, CSecretText& content, std::string& error) {
    // The checks below use fstat on this descriptor and not the path, so they apply to the very
    // file that is read.
    const CDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
        error = Format(unreadablePattern, {path, std::strerror(errno)});
        return false;
    }
    // A directory can be opened for reading too, and is turned away here.
    if (!S_ISREG(status.st_mode)) {
        error = Format(unreadablePattern, {path, "not a regular file"});
        return false;
    }
    // Any right for group or others is too much: 0600 passes, while 0640 fails on the group's read
    // bit.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = Format(loosePattern, {path, mode});
        return false;
    }
    // One byte more than allowed tells an oversized file.
    content.Get().assign(maxBytes + 1, '\0');
    size_t filled = 0;
    // read may return fewer bytes than asked, so it repeats until the end of the file or a full
    // buffer. With maxBytes 256 at most 257 bytes are read, however large the file.
    while (filled < content.Get().size()) {
        const ssize_t got = ::read(file.Get(), content.Get().data() + filled,
                                   content.Get().size() - filled);
        // A signal arrived before any data did; the read is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = Format(unreadablePattern, {path, std::strerror(errno)});
            return false;
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    // Must come before resize, because the destructor wipes only what still counts as part of the
    // text.
    explicit_bzero(content.Get().data() + filled, content.Get().size() - filled);
    content.Get().resize(filled);
    if (filled > maxBytes) {
        error = Format(unreadablePattern, {path, "the file is too large"});
        return false;
    }
    return true;
}

bool LoadKeyFile(const std::string& path, CEncryptionKey& key, std::string& error) {
    // The longest hex form (64 digits) with room for blanks and a line end.
    constexpr size_t kMaxFileBytes = 256;
    CSecretText content;
    if (!ReadPrivateFile(path, kMaxFileBytes, ToolText::kKeyFileLoose,
                         ToolText::kKeyFileUnreadable, content, error)) {
        return false;
    }
    CSecretText hex;
    const CSecretText* material = &content;
    // Hex wins when it decodes to a key length: 32 hex digits become a 16-byte key although 32 raw
    // bytes would be a valid length too. 24 hex digits give only 12 bytes, so they are taken as a
    // raw 24-byte key. Raw content is not trimmed, so a line end counts towards its length.
    if (DecodeHex(content.Get(), hex) && IsKeyLength(hex.Get().size())) material = &hex;
    if (!IsKeyLength(material->Get().size())) {
        error = Format(ToolText::kKeyFileSize, {path});
        return false;
    }
    key = CEncryptionKey(material->Get().data(), material->Get().size());
    return true;
}

namespace {

// The cipher type that script's records are bound to: aes3 when its first
// record was written for aes3, else aes2 (an aes2 file, an older file whose
// records are bound to no type, or one that cannot be read, whose own
// reading later says why). Only a regular file is looked at: a pipe would
// lose what the look read.
TAVRIN_ENCRYPTION_TYPE CipherTypeOfScript(const std::string& script, const CEncryptionKey& key) {
    std::string path;
    std::string error;
    struct stat status {};
    if (!ResolveScriptPath(script, path, error) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return TAVRIN_ENCRYPTION_AES_2;
    }
    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_READER, &object);
    const CTavrinRef<CTavrinReader1> reader(static_cast<CTavrinReader1*>(object));
    reader->SetFileName(path.c_str());
    CTavrinColumnList columns;
    uint32_t start = 0;
    if (reader->SetEncryptionType(TAVRIN_ENCRYPTION_AES_2, key) && reader->Open()) {
        reader->ReadCSV(columns, start);
    }
    TavrinColumnRemoveAll(columns);
    return reader->GetBoundEncryptionType() == TAVRIN_ENCRYPTION_AES_3 ? TAVRIN_ENCRYPTION_AES_3
                                                                       : TAVRIN_ENCRYPTION_AES_2;
}

}  // namespace

int ResolveKeyOptions(const CKeyOptions& options, const std::string& script, TAVRIN_ENCRYPTION_TYPE& type,
                      CEncryptionKey& key) {
    type = TAVRIN_ENCRYPTION_NONE;
    if (options.keyFile.empty()) {
        if (options.type.empty()) return kExitOk;
        PrintError(Format(ToolText::kKeyTypeWithoutKey, {options.type}));
        return kExitUsage;
    }
    if (!ParseFormName(options.type.empty() ? "aes2" : options.type, type) ||
        (type != TAVRIN_ENCRYPTION_AES_2 && type != TAVRIN_ENCRYPTION_AES_3)) {
        PrintError(ToolText::kKeyWithoutType);
        return kExitUsage;
    }
    std::string error;
    if (!LoadKeyFile(options.keyFile, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    if (options.type.empty()) type = CipherTypeOfScript(script, key);
    return kExitOk;
}

int OpenScript(const std::string& script, const CKeyOptions& options, CScriptScanner& scanner,
               TAVRIN_ENCRYPTION_TYPE& type) {
    CEncryptionKey key;
    if (const int status = ResolveKeyOptions(options, script, type, key); status != kExitOk) return status;
    std::string error;
    if (!scanner.Open(script, type, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitOk;
}

int LoadOutputKey(TAVRIN_ENCRYPTION_TYPE type, const std::string& keyFile, CEncryptionKey& key) {
    // Refuses a key that the chosen form would not use; the opposite case, an AES form without a
    // key, is left to LoadKeyForForm.
    if (!keyFile.empty() && type != TAVRIN_ENCRYPTION_AES_2 && type != TAVRIN_ENCRYPTION_AES_3) {
        PrintError(ToolText::kKeyWithoutType);
        return kExitUsage;
    }
    return LoadKeyForForm(type, keyFile, key);
}

int LoadKeyForForm(TAVRIN_ENCRYPTION_TYPE type, const std::string& keyFile, CEncryptionKey& key) {
    // Other forms need no key, so key is left as the caller made it.
    if (type != TAVRIN_ENCRYPTION_AES_2 && type != TAVRIN_ENCRYPTION_AES_3) return kExitOk;
    if (keyFile.empty()) {
        PrintError(Format(ToolText::kFormWithoutKey, {FormName(type)}));
        return kExitUsage;
    }
    std::string error;
    if (!LoadKeyFile(keyFile, key, error)) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitOk;
}
