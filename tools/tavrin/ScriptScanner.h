// Reading a script line by line without a database, following its "Encode"
// and "EncodeMode" lines as the operator does, with each line's ordinal and
// start position for messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tavrinscript/TavrinScript.h>

// One line read: its columns (owned), start position and 1-based ordinal.
class CScriptLine {
public:
    CScriptLine() = default;
    CScriptLine(const CScriptLine&) = delete;
    CScriptLine& operator=(const CScriptLine&) = delete;
    ~CScriptLine() { TavrinColumnRemoveAll(m_columns); }

    int Count() const { return m_columns.GetSize(); }
    bool IsNull(int index) const { return m_columns[index].nullFlag != 0; }
    // A column's bytes; empty for NULL or beyond the line.
    std::string_view Text(int index) const {
        if (index < 0 || index >= Count() || IsNull(index)) return {};
        return std::string_view(m_columns[index].data, m_columns[index].length);
    }
    std::string_view Keyword() const { return Text(0); }
    const CTavrinColumnList& Columns() const { return m_columns; }

    // The bytes of a "BLOBData" line's piece: its text's decoded size when
    // the text was kept (base64Text), else the bytes read.
    uint64_t BlobPieceSize() const;

    uint32_t position = 0;
    uint64_t number = 0;
    const char* unit = "line";  // "line" or "record": the form it was read in
    bool endedInsideQuote = false;  // an unbalanced quote took the rest of the line
    bool base64Text = false;        // a "BLOBData" piece is its Base64 text, undecoded

private:
    friend class CScriptScanner;
    CTavrinColumnList m_columns;
};

class CScriptScanner {
public:
    enum class EResult { kLine, kEnd, kError };

    CScriptScanner();
    ~CScriptScanner();
    CScriptScanner(const CScriptScanner&) = delete;
    CScriptScanner& operator=(const CScriptScanner&) = delete;

    // Opens the script named script ("-": the standard input, see
    // ResolveScriptPath) in the record form type (plain, or AES with key);
    // the script's "Encode" line switches to the codec form by itself.
    // Refuses, saying what to do, a script whose look does not fit type: an
    // encrypted one without a key, a plain one with a key.
    bool Open(const std::string& script, TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key,
              std::string& error);
    // With false (before Open), "BLOBData" pieces keep their Base64 text,
    // for checking it without decoding it; the default decodes them.
    void SetDecodeBLOBData(bool decode);
    // Reads the next line into line. kError: GetError() says why and where.
    EResult Next(CScriptLine& line);
    const std::string& GetError() const { return m_error; }

    // "line" for plain records, "record" once they are length-prefixed.
    const char* GetUnitName() const;
    // "PATH line N (byte P)" for messages about line (one read by Next).
    std::string Locate(const CScriptLine& line) const;
    CTavrinReader1* GetReader() const { return m_reader; }
    // The script's size in bytes (a compressed file's content size).
    uint64_t GetFileSize() const { return m_fileSize; }
    bool IsCompressed() const { return m_reader->IsCompressed() != 0; }
    // True once a record of an encrypted script of the older form, whose
    // records are not bound to each other, has been read.
    bool HasUnboundRecords() const { return m_reader->GetRecordBinding() == TAVRIN_RECORD_BINDING_NONE; }
    // The name messages show (ScriptDisplayName) and the file the reader
    // opened (ResolveScriptPath).
    const std::string& GetPath() const { return m_path; }
    const std::string& GetFilePath() const { return m_filePath; }

private:
    CTavrinReader1* m_reader = nullptr;
    std::string m_path;
    std::string m_filePath;
    std::string m_error;
    uint64_t m_fileSize = 0;
    uint64_t m_lines = 0;
    TAVRIN_ENCRYPTION_TYPE m_type = TAVRIN_ENCRYPTION_NONE;
    bool m_decodeBlobData = true;
};

// The file a reader opens for the script named on the command line: the
// name itself, or for "-" the standard input, copied once (at the first
// call) into an unlinked temporary file that stays open until the process
// ends, so that it can be read more than once, as a run's reading pass and
// the BLOB values' second reading need. false with error set when the copy
// fails.
bool ResolveScriptPath(const std::string& script, std::string& path, std::string& error);
// What messages call the script: "stdin" for "-".
std::string ScriptDisplayName(const std::string& script);

// The script form names of the command line: plain, codec, aes2, aes3.
bool ParseFormName(const std::string& name, TAVRIN_ENCRYPTION_TYPE& type);
const char* FormName(TAVRIN_ENCRYPTION_TYPE type);
