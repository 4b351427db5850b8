// What a script file's first bytes and the reader's reports say of it, for
// hosts that read a script before running it.
#include <tavrinscript/TavrinCommand.h>

#include <string>
#include <string_view>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/FileException.h>

#include "File.h"
#include "ScriptFormat.h"
#include "TavrinMessages.h"

int TavrinIsEndOfScript(const tavrin::CErrorRecord& record) {
    return record.hasDetail && record.detail == TavrinMessage::kDetailEndOfFile ? 1 : 0;
}

int TavrinIsDecryptFailure(const tavrin::CErrorRecord& record) {
    return record.hasDetail && record.detail == TavrinMessage::kDetailDecrypt ? 1 : 0;
}

int TavrinIsRunInterrupted(const tavrin::CErrorRecord& record) {
    return record.message == TavrinMessage::kRunInterrupted ? 1 : 0;
}

namespace {

TAVRIN_SCRIPT_LOOK LookAt(tavrin::CReadFile& file) {
    char head[256];
    size_t got = 0;
    try {
        got = file.Read(head, sizeof head);
    } catch (const tavrin::CFileException&) {
        return TAVRIN_LOOK_PLAIN;  // unreadable: the reader will say why
    }
    if (got == 0) return TAVRIN_LOOK_PLAIN;
    std::string_view text(head, got);
    if (TavrinFormat::StartsWithByteOrderMark(text.data(), text.size())) {
        text.remove_prefix(TavrinFormat::kByteOrderMarkLength);
    }
    const std::string keyword(text.substr(0, text.find_first_of(",\r\n")));
    TAVRIN_COMMAND_MODE command;
    if (keyword.size() < text.size() && TavrinFindCommand(keyword.c_str(), command)) {
        return command == TAVRIN_COMMAND_ENCODE ? TAVRIN_LOOK_CODEC : TAVRIN_LOOK_PLAIN;
    }
    // Cipher records: a length field, the initial vector and at least the
    // tag, chained to the end of the file. A few dozen records that fit
    // are enough to tell.
    constexpr uint32_t kSmallestBody = TavrinFormat::kVectorSize + tavrin::kCipherTagSize;
    // A compressed file reads as its content, so its form shows as well.
    const uint64_t size = file.GetSize();
    uint64_t position = 0;
    for (int records = 0; records < 64 && position < size; ++records) {
        unsigned char field[TavrinFormat::kLengthFieldSize];
        file.Seek(position);
        if (file.Read(field, sizeof field) != sizeof field) return TAVRIN_LOOK_OTHER;
        const uint16_t length = TavrinFormat::LoadLength(field);
        if (length < kSmallestBody) return TAVRIN_LOOK_OTHER;
        position += sizeof field + length;
    }
    return position <= size ? TAVRIN_LOOK_CIPHER_RECORDS : TAVRIN_LOOK_OTHER;
}

}  // namespace

TAVRIN_SCRIPT_LOOK TavrinLookAtScript(const char* fileName) {
    tavrin::CReadFile file;
    try {
        if (!fileName || !file.Open(fileName)) return TAVRIN_LOOK_PLAIN;
        return LookAt(file);
    } catch (const tavrin::CFileException&) {
        return TAVRIN_LOOK_OTHER;
    }
}
