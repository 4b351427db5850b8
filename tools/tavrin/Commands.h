// The subcommands of tavrin. Each returns the process's exit status: 0 when
// the work is done, 1 when it failed, 2 for a usage error. Messages go to
// stderr, results to stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

enum EExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// How an encrypted script is read or written: --key-file and --type.
struct CKeyOptions {
    std::string keyFile;
    // "aes2" or "aes3"; empty when a key file is given: the type that the
    // script's records are bound to, aes2 for an older file (whose records
    // are bound to no type).
    std::string type;
};

// type := plain, or the AES form (of script, see CKeyOptions::type) with key
// loaded from the key file. Returns an exit status (kExitOk when resolved),
// having printed why otherwise.
int ResolveKeyOptions(const CKeyOptions& options, const std::string& script, TAVRIN_ENCRYPTION_TYPE& type,
                      CEncryptionKey& key);

// --compress and --compress-level of the commands that write a script.
// Whether type is one of the encrypted record forms.
inline bool IsAesForm(TAVRIN_ENCRYPTION_TYPE type) {
    return type == TAVRIN_ENCRYPTION_AES_2 || type == TAVRIN_ENCRYPTION_AES_3;
}

struct CCompressOptions {
    bool compress = false;
    int level = 0;  // 1 to 19; 0: not given
    // The writer's compression level: 0 for none.
    int WriterLevel() const { return level != 0 ? level : compress ? 3 : 0; }
};

class CScriptScanner;

// Opens script in scanner, in the record form the key options give; type :=
// that form. Returns an exit status, having printed why it is not kExitOk.
int OpenScript(const std::string& script, const CKeyOptions& options, CScriptScanner& scanner,
               TAVRIN_ENCRYPTION_TYPE& type);

// key := the key file's key when type is an AES form (which needs one),
// else nothing. Returns an exit status, having printed why it is not kExitOk.
int LoadKeyForForm(TAVRIN_ENCRYPTION_TYPE type, const std::string& keyFile, CEncryptionKey& key);
// The same for the one output of dump and from-csv, which also refuses a key
// file for a form that is not encrypted, so that nobody takes a plain
// output for an encrypted one.
int LoadOutputKey(TAVRIN_ENCRYPTION_TYPE type, const std::string& keyFile, CEncryptionKey& key);

// The end of every subcommand: flushes and closes the standard output, so
// that output that could not be written (a full disk, a closed pipe) fails
// the command. Returns status, or kExitFailed (having said why) when status
// was kExitOk and the output failed. Every subcommand's status goes through
// it in main.
int FinishStandardOutput(int status);
// Ends the process as a write to a pipe whose reader went away ends a
// program by default: killed by SIGPIPE, quietly (status 128 + 13 in a
// shell). For a standard output whose reader left (`tavrin cat x | head`).
[[noreturn]] void EndForClosedOutput();

// Prints "tavrin: message" on stderr.
void PrintError(const std::string& message);
void PrintWarning(const std::string& where, const std::string& message);
// Prints message on stderr as it stands (a summary, a note).
void PrintNote(const std::string& message);

struct CRunOptions {
    std::string script;
    std::string db;
    std::string passwordFile;
    // --set KEY=VALUE (isNull false) and --set-null KEY (true), in the
    // order given: of two for one key the later wins.
    struct CReplacementOption {
        std::string text;
        bool isNull;
    };
    std::vector<CReplacementOption> replacements;
    std::vector<std::string> skips;
    std::vector<std::string> onlys;
    // The parts of a dump to restore (DumpParts.h): the rows alone, the
    // definitions alone, the parts named, the rows of the tables named.
    bool dataOnly = false;
    bool schemaOnly = false;
    std::vector<std::string> sections;
    std::vector<std::string> tables;
    bool dryRun = false;
    bool quiet = false;
    CKeyOptions key;
    bool singleTransaction = false;
    uint64_t resumeAfter = 0;  // 0: from the start
    bool json = false;
    int64_t busyTimeout = -1;  // milliseconds; -1: the default
    unsigned jobs = 1;         // connections that load at once
    std::vector<std::string> commandLine;  // the arguments, for the line that goes on
};
int RunCommand(const CRunOptions& options);

struct CCheckOptions {
    std::string script;
    CKeyOptions key;
    bool json = false;
};
int CheckCommand(const CCheckOptions& options);

struct CListOptions {
    std::string script;
    bool json = false;
    bool statements = false;  // each "Command" line, under its section
    CKeyOptions key;
};
int ListCommand(const CListOptions& options);

struct CConvertOptions {
    std::string input;
    std::string output;  // "-": the standard output
    std::string to;      // plain, codec, aes2, aes3
    std::string from;    // the input's form: plain (codec is announced by the script), aes2, aes3
    std::string keyFile;    // for whichever side is encrypted
    std::string toKeyFile;  // the output's key, when it differs from the input's
    std::string encodeVersion;
    CCompressOptions compress;
    bool quiet = false;  // no progress bar
};
int ConvertCommand(const CConvertOptions& options);
// cat: the script's lines as text (or JSON) on the standard output.
int CatCommand(const std::string& script, const CKeyOptions& key, bool json);

struct CDumpOptions {
    std::string db;
    std::string passwordFile;
    std::vector<std::string> tables;
    std::string output;
    std::string to;  // empty: plain, or codec where the schema needs it
    std::string keyFile;
    bool emptyAsNull = false;
    bool dataOnly = false;  // the rows alone, as for tables that exist already
    bool clean = false;     // drop what the script creates first
    std::vector<std::string> schemas;  // the schemas to dump (PostgreSQL); default all
    std::string pgDump;     // the pg_dump to run; empty: the one on the PATH
    bool owners = false;    // also set the objects' owners (PostgreSQL)
    bool privileges = false;  // also grant their privileges (PostgreSQL)
    CCompressOptions compress;
    unsigned jobs = 1;      // connections that read at once
    bool quiet = false;     // no progress bar
    std::string target;     // "sqlite" or "postgresql"; empty: the source's own engine
    bool skipUntranslatable = false;  // leave out, and list, what the target cannot take
};
int DumpCommand(const CDumpOptions& options);

struct CFromCsvOptions {
    std::string input;  // "-": the standard input
    std::string table;
    std::string output;  // "-": the standard output
    std::string to = "plain";
    std::string keyFile;
    bool emptyAsEmpty = false;  // empty fields as empty text, not NULL
    CCompressOptions compress;
    bool quiet = false;         // no progress bar
};
// from-csv: a script that loads a CSV file into a table.
int FromCsvCommand(const CFromCsvOptions& options);
