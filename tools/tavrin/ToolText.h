// Text helpers of the tavrin command: its own fixed message texts (ASCII
// English; the library's own messages are code page 932 and are converted
// for display), value formatting for terminals and JSON.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <tavrinscript/TavrinScript.h>

namespace ToolText {

// Every pattern's "{}" is replaced by the next value given to Format.
inline constexpr char kKeyFileUnreadable[] = "cannot read key file {}: {}";
inline constexpr char kKeyFileLoose[] =
    "key file {} is accessible by group or others (mode {}); make it private with chmod 600";
inline constexpr char kKeyFileSize[] =
    "key file {} must hold 16, 24 or 32 bytes of key, raw or as hex text";
inline constexpr char kKeyTypeWithoutKey[] = "--type {} needs --key-file";
inline constexpr char kFormWithoutKey[] = "an {} script needs --key-file";
inline constexpr char kKeyWithoutType[] = "--key-file needs an encrypted form (aes2 or aes3)";
inline constexpr char kPasswordFileUnreadable[] = "cannot read password file {}: {}";
inline constexpr char kPasswordFileLoose[] =
    "password file {} is accessible by group or others (mode {}); make it private with chmod 600";
inline constexpr char kPasswordInUrl[] =
    "the database URL must not hold a password; use PGPASSWORD, ~/.pgpass or --password-file";
inline constexpr char kUnknownScheme[] = "unknown database URL scheme in {}";
inline constexpr char kPasswordForSqlite[] = "--password-file applies to server databases only";
inline constexpr char kConnectFailed[] = "cannot connect to {}: {}";
inline constexpr char kPasswordPrompt[] = "Password for {}: ";
inline constexpr char kCannotOpenScript[] = "cannot open script {}";
inline constexpr char kStdinUnreadable[] = "cannot read the script from the standard input: {}";
inline constexpr char kSpoolUncreatable[] =
    "cannot keep the script from the standard input in {} (TMPDIR): {}";
inline constexpr char kLooksEncrypted[] = "{}: this looks like an encrypted script: give --key-file";
inline constexpr char kLooksPlain[] = "{}: this is a plain script: drop --key-file";
inline constexpr char kLooksCodec[] = "{}: this is a codec script, which takes no key: drop --key-file";
inline constexpr char kKeyDoesNotOpen[] =
    "{}: the key does not open this file (wrong key, or the file is damaged)";
inline constexpr char kEncryptedDoesNotShrink[] =
    "an encrypted script hardly shrinks with --compress: its records are compressed after they are "
    "encrypted";
inline constexpr char kRecordUnreadable[] = "{} {} {} (byte {}): the record cannot be read{}";
inline constexpr char kRecordCutShort[] = " (cut short or empty)";
inline constexpr char kUnboundRecords[] =
    "an encrypted script of the older form: its records are not bound to their order or to the "
    "end of the file, so records removed, repeated, reordered or copied in from another file "
    "cannot be detected (tavrin convert writes it anew in the bound form)";
inline constexpr char kOlderCipherForms[] = "aes2 or aes3, older form";
inline constexpr char kLineError[] = "{}: {}";  // the line's location, what is wrong
inline constexpr char kWarning[] = "{}: warning: {}";
inline constexpr char kUnknownSection[] = "{}: no section is named \"{}\" (sections: {})";
inline constexpr char kNoDumpParts[] =
    "{}: the script does not mark the parts of a dump (a dump written before they were marked, or "
    "not a dump): --data-only, --schema-only, --section and --table need them; --only and --skip "
    "choose sections by name";
inline constexpr char kNoTableInDump[] = "{}: no section holds the rows of {}";
inline constexpr char kRunPartsConflict[] =
    "--data-only, --schema-only and --section each choose the parts to restore: use one of them "
    "(--table goes with --data-only or alone)";
inline constexpr char kUnknownSectionNearMiss[] =
    "{}: no section is named \"{}\"; did you mean \"{}\"?";
inline constexpr char kMissingReplacements[] =
    "{}: \"SetColumn\" lines take values that are not given: {} (give --set KEY=VALUE or "
    "--set-null KEY)";
inline constexpr char kUnusedReplacement[] =
    "no \"SetColumn\" line of a section that runs takes the value {}";
inline constexpr char kResumePastEnd[] =
    "--resume-after {} lies past the end of the script ({} lines)";
inline constexpr char kResumeInsideRow[] =
    "--resume-after {} lies inside the row of line {}: give a line outside rows";
inline constexpr char kBusyTimeoutRange[] = "--busy-timeout {} is out of range: give 0 to {} milliseconds";
inline constexpr char kNotSupported[] = "{} is not supported by this database";
inline constexpr char kRolledBack[] =
    "nothing was stored: the database is as it was before the run (--single-transaction)";
inline constexpr char kRefusedRolledBack[] = "nothing was stored: the database is as it was before the run";
inline constexpr char kInterruptedRolledBack[] = "the run was interrupted";
inline constexpr char kInterruptedBeforeRun[] =
    "the run was interrupted before it started: nothing was changed";
inline constexpr char kNothingStored[] = "no line of the script is stored by this run";
inline constexpr char kLastStored[] =
    "lines 1 to {} are stored; to go on after them once the cause is fixed, run: {}";
inline constexpr char kLastStoredInterrupted[] = "lines 1 to {} are stored; to go on after them, run: {}";
inline constexpr char kCommitFailed[] = "{}: the transaction cannot be committed: {}";
inline constexpr char kJobsInSingle[] =
    "--jobs cannot be combined with --single-transaction: one transaction runs on one connection";
inline constexpr char kGoingOnAlone[] =
    "a part of the load failed while other parts could run beside it; the parts after it are "
    "rolled back, and the script goes on after line {} on one connection, to meet what one "
    "connection meets";
inline constexpr char kOneConnectionForParts[] =
    "--jobs {}: the parts of a dump that --data-only, --schema-only, --section or --table choose "
    "load on one connection";
inline constexpr char kOneConnection[] =
    "--jobs {}: this database loads on one connection; the script runs on one";
// A commit failed in a way that leaves its outcome unknown (the connection
// went before the database answered, or the database could not finish
// writing it), and what became of it could not be learnt.
inline constexpr char kStoredThenUnknown[] =
    "lines 1 to {} are stored; whether the rows after them that the failed commit held are stored "
    "is unknown (the database's text above says more): go on with --resume-after {} "
    "only once you know they are not";
inline constexpr char kSingleOutcomeUnknown[] =
    "whether the run's transaction was committed is unknown (the database's text above says "
    "more): run again only once you know it was not";

inline constexpr char kUnknownKeyword[] = "unknown keyword \"{}\"";
inline constexpr char kNullKeyword[] = "a line without a keyword";
inline constexpr char kWrongPlace[] = "\"{}\" is not allowed {}";
inline constexpr char kPlaceFile[] = "outside a section";
inline constexpr char kPlaceSection[] = "in a section outside a table block";
inline constexpr char kPlaceTable[] = "inside a table block";
inline constexpr char kTooFewArguments[] = "\"{}\" needs at least {} argument(s)";
inline constexpr char kTooManyValues[] =
    "the row has {} values, but the ColumnName line names {} columns";
inline constexpr char kNoBlobBlock[] = "\"{}\" outside a BLOB block";
inline constexpr char kRowNotClosed[] =
    "\"{}\" inside the row block of line {}, which \"/ColumnDataBlock\" does not close";
inline constexpr char kBlobNotClosed[] =
    "\"{}\" inside the BLOB block of line {}, which \"/BLOB\" does not close";
inline constexpr char kOutsideRowBlock[] = "\"{}\" outside a row block";
inline constexpr char kBlobPieceNotData[] =
    "the BLOB data line holds no data (NULL, or text that is not Base64)";
inline constexpr char kEndsInsideQuote[] =
    "the line ends inside a quoted value (a quote is not closed)";
inline constexpr char kEndsInside[] = "the script ends inside {} (the file may be cut short)";
inline constexpr char kInsideSection[] = "section \"{}\" of line {}";
inline constexpr char kInsideTable[] = "the table block \"{}\" of line {}";
inline constexpr char kInsideRow[] = "the row block of line {}";
inline constexpr char kInsideBlob[] = "the BLOB block of line {}";
inline constexpr char kPlainCannotCarry[] =
    "a plain script cannot carry a line break or a NUL byte inside a value; choose codec, aes2 or "
    "aes3";
inline constexpr char kCheckOk[] = "ok: {}, {}, {}, {}, {} ({})";
inline constexpr char kEncodeVersionNeedsCodec[] = "--encode-version applies to --to codec only";

inline constexpr char kRunFailedAt[] = "{}: {}";  // the place, what went wrong
inline constexpr char kSectionSummary[] = "section \"{}\": {}, {}, {} BLOB data, {}{}";
inline constexpr char kSkippedNote[] = " (skipped)";
inline constexpr char kRunSummary[] =
    "done: {}, {}, {}, {} BLOB data, {} in {}";
inline constexpr char kDumpSummary[] = "dumped {}, {}, {} BLOB data to {} ({} form)";
inline constexpr char kNulInPlain[] =
    "table {}, row {}, column {}: a plain script cannot carry a NUL byte inside a value; use "
    "--to codec, aes2 or aes3";
inline constexpr char kLineBreakInPlain[] =
    "table {}, row {}, column {}: a plain script cannot carry a line break inside a value; use "
    "--to codec, aes2 or aes3";
inline constexpr char kDumpInterruptedBefore[] = "the dump was interrupted before its first table";
// Followed by the number of the table's rows written, then ")".
inline constexpr char kDumpInterruptedIn[] = "the dump was interrupted in table {} (rows written: ";
inline constexpr char kDumpFileLeftOut[] = "; {} is not written";
inline constexpr char kDumpOutputCut[] = "; {} holds only its start";
inline constexpr char kDatabaseError[] = "table {}: {}";
inline constexpr char kDumpSpoolFailed[] = "cannot keep the rows read ahead in {}: {}";
inline constexpr char kDumpValueCut[] = "a value of column {} ended before its length";
inline constexpr char kDumpOneConnection[] = "--jobs {}: this dump reads its tables on one connection";
inline constexpr char kDryRunNote[] =
    "dry run: no database was opened and {} SQL statement(s) of the file header were not run";
inline constexpr char kNoDatabase[] = "run needs --db (or --dry-run)";
inline constexpr char kSetMalformed[] = "--set needs KEY=VALUE, got {}";
inline constexpr char kEmptyAsNull[] = "{} empty text value(s) written as NULL (--empty-as-null)";
inline constexpr char kOutputIsDatabase[] = "{} is the database being dumped";
inline constexpr char kNoSuchTable[] = "no table named {}";
inline constexpr char kOutputUnwritable[] = "cannot write {}: {}";
inline constexpr char kStdoutFailed[] = "cannot write the standard output: {}";
inline constexpr char kCsvUnreadable[] = "cannot read {}: {}";
inline constexpr char kCsvEmpty[] = "{} is empty: a CSV file must start with a header row";
inline constexpr char kCsvEmptyName[] = "column {} of the header row has no name";
inline constexpr char kCsvDuplicateName[] = "the header row names \"{}\" twice (columns {} and {})";
inline constexpr char kCsvRagged[] = "the row has {}, but the header row names {}";
inline constexpr char kCsvUnterminatedQuote[] =
    "the quoted field that starts on this line is never closed";
inline constexpr char kCsvAfterQuote[] =
    "a quoted field must end at its closing quote (a comma or the end of the line follows it)";
inline constexpr char kCsvRecordTooLong[] =
    "the row holds more than {} bytes, more than from-csv holds at once";
inline constexpr char kCsvNul[] = "a field holds a NUL byte, which cannot reach a database as text";
inline constexpr char kCsvPlainCannotCarry[] =
    "a field holds a line break, which a plain script cannot carry; use --to codec, aes2 or aes3";
inline constexpr char kCsvNoTable[] = "--table needs the name of the table to load";
inline constexpr char kFromCsvSummary[] = "wrote {} for table {} to {}";
inline constexpr char kNoDatabaseFile[] = "cannot dump {}: {} (a dump never creates a database)";
inline constexpr char kCleanWithDataOnly[] =
    "--clean drops what the dump creates, and --data-only creates nothing: use one of them";
inline constexpr char kSchemaWithTable[] =
    "--schema dumps whole schemas and --table single tables: use one of them";
inline constexpr char kDumpReadFailed[] = "cannot read the dump: {}";
inline constexpr char kPgDumpHint[] =
    " (--pg-dump names the pg_dump to run; --data-only dumps the rows alone, without it)";
inline constexpr char kDumpUnsupported[] = "this database's provider cannot be dumped";
inline constexpr char kSchemaFailed[] = "cannot read the tables' definitions: {}";
inline constexpr char kStatementInPlain[] =
    "the statement \"{}...\" holds a line break inside quoted text, which a plain script cannot "
    "carry; use --to codec, aes2 or aes3";

}  // namespace ToolText

// pattern with each "{}" replaced by the next of values.
std::string Format(const char* pattern, std::initializer_list<std::string_view> values);

// Whether the locale asks for messages in Japanese: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty starts with "ja".
bool WantJapaneseMessages();

// The library's message (code page 932) of an error record as UTF-8, in
// English unless the locale asks for Japanese, with the record's detail in
// brackets when it has one.
std::string DescribeRecord(const tavrin::CErrorRecord& record);

// bytes as a JSON string literal, quotes included. Bytes that are not UTF-8
// become U+FFFD.
std::string JsonQuote(std::string_view bytes);

// bytes for a terminal line: control bytes shown as \xNN, invalid UTF-8 as
// U+FFFD. For names and values that stand in one line.
std::string DisplayText(std::string_view bytes);
// The same for a whole message, except that its line breaks (a database's
// text may hold some) stay line breaks, the next line indented, and none
// ends it. Every message on stderr goes through it once (PrintError,
// PrintWarning, PrintNote): the texts they are built from stay raw.
std::string MessageText(std::string_view bytes);

// The number of single-character edits (insert, delete, replace, swap two
// neighbours) that turn a into b.
size_t EditDistance(std::string_view a, std::string_view b);
// Whether a name distance edits away from word is close enough to be a
// slip of the fingers (and worth a "did you mean").
bool IsNearMiss(std::string_view word, size_t distance);

// 1, "row" -> "1 row"; 2, "row" -> "2 rows".
std::string Counted(uint64_t count, const char* noun);

// 1536 -> "1.5 KiB".
std::string FormatBytes(uint64_t bytes);
// 75.2 -> "1m15s"; 3.25 -> "3.2s".
std::string FormatSeconds(double seconds);
