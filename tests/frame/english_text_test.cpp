// The English texts of the catalogue: every fixed message has one, and a
// message with text added after it or formatted from a pattern keeps the
// addition.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TavrinMessages.h"
#include <tavrinscript/TavrinText.h>

namespace {

namespace M = TavrinMessage;

TEST(MessageInEnglish, EveryFixedMessageHasItsOwnEnglishText) {
    const char* const fixed[] = {
        M::kDataSourceExists, M::kNoSession,     M::kWrongOrder,     M::kInvalidCommand,
        M::kColumnListFailed, M::kSizeExceeded,  M::kEndOfFile,      M::kDecryptFailed,
        M::kKeyNotAllowed,    M::kKeyMissing,    M::kNoFileName,     M::kAlreadyOpen,
        M::kCannotOpenPrefix, M::kNotOpen,       M::kEncryptFailed,
    };
    for (const char* message : fixed) {
        const std::string english = TavrinMessageInEnglish(message);
        EXPECT_NE(english, message);
        // Plain ASCII, so it reads the same in every code page.
        for (const char c : english) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << english;
    }
}

TEST(MessageInEnglish, KeepsWhatStandsBesideTheFixedText) {
    char formatted[256];
    std::snprintf(formatted, sizeof formatted, M::kExecuteFailedFormat, "ColumnData");
    const struct {
        std::string message;
        std::string english;
    } cases[] = {
        {M::kDecryptFailed, "Decrypting the data failed."},
        {formatted, "Executing ColumnData failed."},
        {std::string(M::kCannotOpenPrefix) + "out/s.csv", "The file cannot be opened: out/s.csv"},
        {std::string(M::kColumnListFailed) + ": t", "Getting the column list failed.: t"},
        // A formatted pattern with nothing put in.
        {std::string(M::kExecuteFailedFormat).substr(2), "Executing  failed."},
        // Not from the catalogue: unchanged, bytes and all.
        {"No such file or directory", "No such file or directory"},
        {M::kScriptDamaged, M::kScriptDamaged},
        {"\x83" "f", "\x83" "f"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TavrinMessageInEnglish(c.message), c.english) << c.english;
}

}  // namespace
