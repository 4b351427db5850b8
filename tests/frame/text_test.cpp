#include <gtest/gtest.h>

#include <string>

#include "DbMessages.h"
#include "TavrinMessages.h"
#include <tavrinscript/TavrinText.h>

namespace {

using namespace std::string_literals;

// Every fixed message beside its readable text: checks the catalogue's
// bytes and the conversion at once.
TEST(Cp932ToUtf8, ConvertsEveryCatalogueMessage) {
    namespace M = TavrinMessage;
    const struct {
        const char* cp932;
        const char* utf8;
    } cases[] = {
        {M::kDataSourceExists, "既にデータソースクラスが生成されています。"},
        {M::kNoSession, "セッションクラスが生成されていません。"},
        {M::kWrongOrder, "不正な順番でコマンドが指定されています。"},
        {M::kInvalidCommand, "不正なコマンドが指定されています。"},
        {M::kExecuteFailedFormat, "%sの実行に失敗しました。"},
        {M::kColumnListFailed, "カラム一覧の取得に失敗しました。"},
        {M::kSizeExceeded, "読み込み可能なスクリプトファイルのサイズを超えました。"},
        {M::kEndOfFile, "ファイルの終端です。"},
        {M::kDecryptFailed, "データの復号化に失敗しました。"},
        {M::kKeyNotAllowed, "暗号化キーは指定できません。"},
        {M::kKeyMissing, "暗号化キーが指定されていません。"},
        {M::kNoFileName, "ファイルが指定されていません"},
        {M::kAlreadyOpen, "ファイルはすでに開かれています"},
        {M::kCannotOpenPrefix, "ファイルが開けません："},
        {M::kNotOpen, "ファイルが開かれていません"},
        {M::kEncryptFailed, "データの暗号化に失敗しました。"},
        {M::kModule, "TavrinScript"},
        {M::kUnitOperator, "TavrinOperator"},
        {M::kUnitReader, "TavrinReader"},
        {M::kUnitWriter, "TavrinWriter"},
        {M::kDetailEndOfFile, "ECS010"},
        {M::kDetailDecrypt, "ECS020"},
    };
    for (const auto& c : cases) EXPECT_EQ(TavrinCp932ToUtf8(c.cp932), c.utf8) << c.utf8;
}

// The texts of our own additions are ASCII, so they read the same in every
// code page and convert to themselves.
TEST(Cp932ToUtf8, OwnMessagesAreAscii) {
    namespace M = TavrinMessage;
    namespace D = DbMessage;
    const char* const messages[] = {
        M::kRecordTooLong,     M::kLineTooLong,         M::kBlobArgumentMissing, M::kBlobStreamFailed,
        M::kBlobStreamShort,   M::kScriptDamaged,       D::kModuleDb,            D::kUnitDataSource,
        D::kDbUnknownProvider, D::kDbProviderNotAvailable, D::kDbNoSource,       D::kDbConnectFailed,
        D::kDbAlreadyConnected, D::kDbNotConnected,     D::kDbUnknownColumn,     D::kDbNoPrimaryKey,
        D::kDbKeyValueMissing, D::kDbNoRowMatched,      D::kDbStreamShort,       D::kDbStreamFailed,
        D::kDbStreamInvalid,   D::kDbBatchLost,         D::kDbLongColumnValue,
        D::kDbNoLongValue,     D::kDbReadOnlyStream,    D::kDbNoCurrentRow,      D::kDbNoSuchTable,
    };
    for (const char* message : messages) {
        const std::string text = message;
        EXPECT_FALSE(text.empty());
        for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << text;
        EXPECT_EQ(TavrinCp932ToUtf8(text), text);
    }
}

// Bytes that are not code page 932 become U+FFFD, one for each byte, and the
// conversion goes on after them.
TEST(Cp932ToUtf8, ReplacesInvalidBytes) {
    const std::string kBad = "\xEF\xBF\xBD";
    const struct {
        std::string cp932;
        std::string utf8;
    } cases[] = {
        {"", ""},
        {"a\0b"s, "a\0b"s},
        {"\xB1", "ｱ"},                        // half-width katakana
        {"\x81\x60", "～"},
        {"\x80", kBad},
        {"\xA0", kBad},
        {"\xFD\xFE\xFF", kBad + kBad + kBad},
        {"\x82", kBad},                          // a lead byte cut off at the end
        {"\x82\xA0\x82", "あ" + kBad},
        {"\x82 x", kBad + " x"},                 // a lead byte without its trail
        {"A\x80" "B", "A" + kBad + "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(TavrinCp932ToUtf8(c.cp932), c.utf8);
}

}  // namespace
