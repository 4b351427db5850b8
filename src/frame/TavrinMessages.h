// The message catalogue: every fixed message the library reports, as code
// page 932 bytes (the exact bytes a host compares), and the names of the
// module and the source units that report them.
#pragma once

#include <cstddef>

namespace TavrinMessage {

extern const char kModule[];          // "TavrinScript"
extern const char kUnitOperator[];    // "TavrinOperator"
extern const char kUnitReader[];      // "TavrinReader"
extern const char kUnitWriter[];      // "TavrinWriter"
extern const char kUnitBlobWriter[];  // "TavrinBlobWriter"

extern const char kDataSourceExists[];
extern const char kNoSession[];
extern const char kWrongOrder[];
extern const char kInvalidCommand[];
extern const char kExecuteFailedFormat[];  // one %s: the failing line's keyword
extern const char kColumnListFailed[];
extern const char kSizeExceeded[];
extern const char kEndOfFile[];
extern const char kDecryptFailed[];
extern const char kKeyNotAllowed[];
extern const char kKeyMissing[];
extern const char kNoFileName[];
extern const char kAlreadyOpen[];
extern const char kCannotOpenPrefix[];  // followed directly by the file name
extern const char kNotOpen[];
extern const char kEncryptFailed[];

// Messages of our own, for faults the classic catalogue has no text for.
// ASCII, so they read the same in every code page.
extern const char kRecordTooLong[];
extern const char kLineTooLong[];
extern const char kBlobArgumentMissing[];
extern const char kBlobStreamFailed[];
extern const char kBlobStreamShort[];
extern const char kEndInsideTableFailed[];  // the rows of a table block cut off by the end
extern const char kScriptDamaged[];  // a failed read that the reader gave no reason for
extern const char kScriptCannotOpen[];     // followed by the file name, then the system's reason
extern const char kTableCannotOpen[];      // followed by the table name (and the database's text)
extern const char kLineEndsInsideQuote[];
extern const char kBlobBlockNotClosed[];
extern const char kBlobBlockOutsideRow[];
extern const char kRowBlockNotClosed[];
extern const char kRowBlockNotOpen[];
extern const char kEndInsideBlobBlock[];
extern const char kEndInsideRowBlock[];
extern const char kBlobPieceNotData[];
extern const char kLongColumnValueFailed[];  // followed by the column name
extern const char kRunInterrupted[];
extern const char kRowsNotStored[];
// One %s: the line whose SQL began the transaction.
extern const char kScriptTransactionOpenFormat[];
extern const char kResumeInsideRow[];
extern const char kResumePastEnd[];
extern const char kPlainLineByte[];  // followed directly by the column's number, from 1
extern const char kEmptyLine[];

// The database access library's module, source unit and messages. A
// message ending in ": " is followed directly by a name or by the
// database's own text.
extern const char kModuleDb[];            // "TavrinDb"
extern const char kUnitDataSource[];      // "DbDataSource"
extern const char kDbUnknownProvider[];
extern const char kDbProviderNotAvailable[];
extern const char kDbNoSource[];
extern const char kDbConnectFailed[];
extern const char kDbAlreadyConnected[];
extern const char kDbNotConnected[];
extern const char kDbUnknownColumn[];
extern const char kDbNoPrimaryKey[];
extern const char kDbKeyValueMissing[];
extern const char kDbNoRowMatched[];
extern const char kDbStreamShort[];
extern const char kDbStreamFailed[];
extern const char kDbStreamInvalid[];
extern const char kDbNoRowid[];
extern const char kDbBatchLost[];
extern const char kDbLongColumnValue[];
extern const char kDbNoLongValue[];
extern const char kDbReadOnlyStream[];
extern const char kDbNoCurrentRow[];
extern const char kDbNoSuchTable[];
extern const char kDbValueTooBig[];         // followed by the column's name
extern const char kDbTransactionInSingle[];  // followed by the statement's first word
extern const char kDbTransactionOpen[];
extern const char kDbNoSingleTransaction[];
extern const char kDbSingleTransactionLost[];  // appended to the failure that cost it
extern const char kDbCommitRolledBack[];
extern const char kDbCopyCommand[];
extern const char kDbCursorAbandoned[];
extern const char kDbValueHasNul[];        // followed by the column's name

// The English text beside each fixed code page 932 message.
struct CEnglishText {
    const char* fixed;
    const char* english;
};
extern const CEnglishText kEnglishTexts[];
extern const size_t kEnglishTextCount;

extern const char kDetailEndOfFile[];   // "ECS010"
extern const char kDetailDecrypt[];     // "ECS020"

}  // namespace TavrinMessage
