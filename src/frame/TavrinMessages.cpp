// Message texts in code page 932. The comment above each definition is its
// readable text; tools/dev/make_messages.py regenerates the byte strings.
#include "TavrinMessages.h"

namespace TavrinMessage {

// The extern declarations in the header give these constants external linkage. A namespace-scope
// const without one is private to its file, so a text added here but not declared there cannot be
// linked from other units. TAVRIN_REPORT passes this module name with each report it makes.
const char kModule[] = "TavrinScript";
// A unit name like this one goes in as the first argument of TAVRIN_REPORT, which adds its own
// line number, so unit and line together tell where a failure was reported.
const char kUnitOperator[] = "TavrinOperator";
const char kUnitReader[] = "TavrinReader";
const char kUnitWriter[] = "TavrinWriter";
const char kUnitBlobWriter[] = "TavrinBlobWriter";

// 既にデータソースクラスが生成されています。
const char kDataSourceExists[] = "\x8A\xF9\x82\xC9\x83" "f\x81[\x83^\x83\x5C\x81[\x83X\x83N\x83\x89\x83X\x82\xAA\x90\xB6\x90\xAC\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81" "B";
// セッションクラスが生成されていません。
const char kNoSession[] = "\x83Z\x83" "b\x83V\x83\x87\x83\x93\x83N\x83\x89\x83X\x82\xAA\x90\xB6\x90\xAC\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// 不正な順番でコマンドが指定されています。
const char kWrongOrder[] = "\x95s\x90\xB3\x82\xC8\x8F\x87\x94\xD4\x82\xC5\x83R\x83}\x83\x93\x83h\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81" "B";
// 不正なコマンドが指定されています。
const char kInvalidCommand[] = "\x95s\x90\xB3\x82\xC8\x83R\x83}\x83\x93\x83h\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81" "B";
// %sの実行に失敗しました。
const char kExecuteFailedFormat[] = "%s\x82\xCC\x8E\xC0\x8Ds\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// カラム一覧の取得に失敗しました。
const char kColumnListFailed[] = "\x83J\x83\x89\x83\x80\x88\xEA\x97\x97\x82\xCC\x8E\xE6\x93\xBE\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// 読み込み可能なスクリプトファイルのサイズを超えました。
const char kSizeExceeded[] = "\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x89\xC2\x94\x5C\x82\xC8\x83X\x83N\x83\x8A\x83v\x83g\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x83T\x83" "C\x83Y\x82\xF0\x92\xB4\x82\xA6\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// ファイルの終端です。
const char kEndOfFile[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCC\x8FI\x92[\x82\xC5\x82\xB7\x81" "B";
// データの復号化に失敗しました。
const char kDecryptFailed[] = "\x83" "f\x81[\x83^\x82\xCC\x95\x9C\x8D\x86\x89\xBB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// 暗号化キーは指定できません。
const char kKeyNotAllowed[] = "\x88\xC3\x8D\x86\x89\xBB\x83L\x81[\x82\xCD\x8Ew\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// 暗号化キーが指定されていません。
const char kKeyMissing[] = "\x88\xC3\x8D\x86\x89\xBB\x83L\x81[\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// ファイルが指定されていません
const char kNoFileName[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8Ew\x92\xE8\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
// ファイルはすでに開かれています
const char kAlreadyOpen[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xCD\x82\xB7\x82\xC5\x82\xC9\x8AJ\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// ファイルが開けません：
const char kCannotOpenPrefix[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1\x81" "F";
// ファイルが開かれていません
const char kNotOpen[] = "\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x8AJ\x82\xA9\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
// データの暗号化に失敗しました。
const char kEncryptFailed[] = "\x83" "f\x81[\x83^\x82\xCC\x88\xC3\x8D\x86\x89\xBB\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";

const char kRecordTooLong[] = "The line is too long for one record (at most 32767 bytes per record).";
const char kLineTooLong[] = "The text line is longer than 65535 bytes.";
const char kBlobArgumentMissing[] = "No BLOB column name, data or stream is given.";
const char kBlobStreamFailed[] = "Reading the BLOB stream failed.";
const char kBlobStreamShort[] = "The BLOB stream ended before the given size.";
const char kEndInsideTableFailed[] =
    "The script ends inside a table block, and storing that block's rows failed.";
const char kScriptDamaged[] = "The script file is damaged: a record is cut short or empty.";
const char kScriptCannotOpen[] = "The script file cannot be opened: ";
const char kTableCannotOpen[] = "The table cannot be opened: ";
const char kLineEndsInsideQuote[] =
    "The line ends inside a quoted value: a quote is not closed.";
const char kBlobBlockNotClosed[] = "The BLOB block before this line is not closed by \"/BLOB\".";
const char kBlobBlockOutsideRow[] =
    "A BLOB block stands outside a row: it must follow a \"ColumnDataBlock\" line.";
const char kRowBlockNotClosed[] =
    "The row before this line is not closed by \"/ColumnDataBlock\".";
const char kRowBlockNotOpen[] = "\"/ColumnDataBlock\" closes no row: no \"ColumnDataBlock\" line opened one.";
const char kEndInsideBlobBlock[] = "The script ends inside a BLOB block: \"/BLOB\" is missing.";
const char kEndInsideRowBlock[] = "The script ends inside a row: \"/ColumnDataBlock\" is missing.";
const char kBlobPieceNotData[] = "The BLOB data line holds no data: NULL, or text that is not Base64.";
const char kLongColumnValueFailed[] = "The value cannot be stored in the long column: ";
const char kRunInterrupted[] = "The run was interrupted; the rows stored before it stopped are kept.";
const char kRowsNotStored[] = "Storing the rows of the table block failed.";
const char kScriptTransactionOpenFormat[] =
    "The transaction begun at line %s is still open at the end of the script; nothing from that "
    "line on is stored.";
const char kResumeInsideRow[] =
    "The line to resume after lies inside a row: give a line outside rows.";
const char kResumePastEnd[] = "The line to resume after lies past the end of the script.";
const char kPlainLineByte[] =
    "A plain text line cannot carry an LF or a NUL byte, nor end in a CR (the codec and encrypted forms "
    "can); nothing was written. Column: ";
const char kEmptyLine[] =
    "An empty line cannot be written (no columns, or one empty value): it would not read back; nothing was "
    "written.";

// TAVRIN_REPORT has kModule built in, so a report under this module name cannot go through that
// macro; it has to hand this constant to the error record directly.
const char kModuleDb[] = "TavrinDb";
const char kUnitDataSource[] = "DbDataSource";
const char kDbUnknownProvider[] = "Unknown database provider: ";
const char kDbProviderNotAvailable[] = "The database provider is not available in this build: ";
const char kDbNoSource[] = "No database is named in the connection.";
const char kDbConnectFailed[] = "Cannot connect to the database: ";
const char kDbAlreadyConnected[] = "The data source is already connected.";
const char kDbNotConnected[] = "The data source is not connected.";
const char kDbUnknownColumn[] = "The table has no such column: ";
const char kDbNoPrimaryKey[] = "The table has no primary key, so an update cannot find its row.";
// Ends in a colon and a space for the name of the key column that lacks its value. kDbNoPrimaryKey
// is a whole sentence instead, as a table without a key has no such column to name.
const char kDbKeyValueMissing[] = "The row lacks a value for a primary key column, so an update cannot find it: ";
const char kDbNoRowMatched[] = "No row matches the primary key of the update.";
const char kDbStreamShort[] = "The long value ended before its announced size, column: ";
const char kDbStreamFailed[] = "Reading the long value failed, column: ";
const char kDbStreamInvalid[] = "A long value of non-zero size was given without a stream, column: ";
const char kDbNoRowid[] = "A long value this large cannot be streamed into a table without rowid, column: ";
// Begins with a space and a bracket because it goes after another message. Joined to
// kDbNoRowMatched, for example, it gives "No row matches the primary key of the update. (the
// database rolled back ...)".
const char kDbBatchLost[] = " (the database rolled back the rows stored since the last commit)";
const char kDbLongColumnValue[] = "A long column is read with OpenLongValueAt, column: ";
const char kDbNoLongValue[] = "The column holds no long value: ";
const char kDbReadOnlyStream[] = "The long value stream is read-only.";
const char kDbNoCurrentRow[] = "The cursor is not on a row.";
const char kDbNoSuchTable[] = "no such table: ";
// The limit named is 57 bytes short of 1 GiB: 1073741824 - 57 = 1073741767. It is plain text and
// does not follow a limit that is changed in code.
const char kDbValueTooBig[] =
    "The long value is too big for the database (at most 1073741767 bytes), column: ";
const char kDbTransactionInSingle[] =
    "A statement that begins or ends a transaction cannot run inside the single transaction: ";
const char kDbTransactionOpen[] = "A transaction is already open.";
const char kDbNoSingleTransaction[] = "No single transaction is open.";
// Has its own leading space like kDbBatchLost, but tells of a larger loss: nothing of the run is
// stored, where the other text gives up only the rows since the last commit.
const char kDbSingleTransactionLost[] =
    " (the database rolled back the single transaction: nothing of this run is stored)";
// A sentence of its own and not an addition: it puts the blame on an earlier failure, not on the
// commit that brings it to light.
const char kDbCommitRolledBack[] =
    "The transaction was rolled back by an earlier failure, so nothing of it is stored.";
const char kDbCopyCommand[] = "A COPY from or to the client cannot run as a command.";
const char kDbCursorAbandoned[] =
    "The cursor's read was ended by another statement on the same connection.";
const char kDbValueHasNul[] = "The value holds a NUL byte, which this column cannot take as text, column: ";

// English texts of the fixed messages above, for hosts that show messages in
// English. A formatted message keeps its "%s" in the same place.
const CEnglishText kEnglishTexts[] = {
    {kDataSourceExists, "A data source object already exists."},
    {kNoSession, "No session object exists."},
    {kWrongOrder, "A command is given in an invalid order."},
    {kInvalidCommand, "An invalid command is given."},
    {kExecuteFailedFormat, "Executing %s failed."},
    {kColumnListFailed, "Getting the column list failed."},
    {kSizeExceeded, "The readable size of a script file is exceeded."},
    {kEndOfFile, "End of file."},
    {kDecryptFailed, "Decrypting the data failed."},
    {kKeyNotAllowed, "An encryption key cannot be given."},
    {kKeyMissing, "No encryption key is given."},
    {kNoFileName, "No file is named"},
    {kAlreadyOpen, "The file is already open"},
    {kCannotOpenPrefix, "The file cannot be opened: "},
    {kNotOpen, "The file is not open"},
    {kEncryptFailed, "Encrypting the data failed."},
};
// Has to be worked out here, where the array's size is known: the header declares kEnglishTexts
// without a bound, so sizeof does not work on it elsewhere. TavrinMessageInEnglish loops up to
// this count, now 16, and a new row is counted by itself.
const size_t kEnglishTextCount = sizeof kEnglishTexts / sizeof kEnglishTexts[0];

// The two values from here are short codes, not sentences. They have no row in kEnglishTexts, so
// translation would leave them unchanged.
const char kDetailEndOfFile[] = "ECS010";
const char kDetailDecrypt[] = "ECS020";

}  // namespace TavrinMessage
