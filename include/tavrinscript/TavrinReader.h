// The script reader: reads a script file record by record and returns each
// line as a column list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include <tavrinscript/TavrinExport.h>

namespace tavrin {
class CReadFile;
}  // namespace tavrin

// How the cipher records (types 2 and 3) of the file read since Open are
// bound to each other (GetRecordBinding).
enum TAVRIN_RECORD_BINDING {
    TAVRIN_RECORD_BINDING_UNKNOWN = 0,  // no cipher record opened since Open
    // Records of an earlier writer: each stands alone, so records removed,
    // repeated, reordered or copied in from another file, and a file cut at
    // a record boundary, cannot be told from the file as written.
    TAVRIN_RECORD_BINDING_NONE = 1,
    // Each record bound to the bytes before it and to its type, and the end
    // of the file marked by an end record: such changes are refused.
    TAVRIN_RECORD_BINDING_CHAINED = 2,
};

class TAVRIN_API CTavrinReader1 : public CComponentBase {
public:
    CTavrinReader1();
    ~CTavrinReader1() override;  // calls Close

    // Stores a copy of name for the next Open. Returns 1.
    int SetFileName(const char* name);
    // Opens the named file read only. 1 on success; 0 when it cannot be
    // opened (the message names the file and the system's reason) or on a
    // file error (its text is recorded).
    int Open();
    // Closes an open reader and resets type, key, decode version, trim mode
    // and undo position. 1 also when not open.
    int Close();
    // Type 2 or 3 needs key material; every other type an empty key.
    int SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    void SetDecodeVersion(std::string version);
    std::string GetDecodeVersion() const;
    int SetTrimMode(int mode);
    int GetTrimMode() const;

    // Reads the next record (or, with readAt, the record starting at *readAt,
    // after which a successful read returns the file to where it was) into
    // columns, replacing their previous values: a value's buffer is refilled
    // in place when the new value fits it (the list still owns every buffer),
    // so a value copied out of the list, which shares its buffer, is valid
    // only until the next ReadCSV into that list; copy its bytes to keep
    // them. startPosition := the record's start position (in read-at mode:
    // the position the file returns to).
    // On failure columns are unchanged and 0 is returned: silently when the
    // reader is closed or abandoned or the record's body is empty (N = 0);
    // with detail "ECS010" at the end of the file (for a bound cipher file:
    // at its end record); with "ECS011" when the file ends inside a record
    // or a bound cipher file ends without its end record (cut short); with
    // "ECS020" when a cipher record does not decrypt (for a bound file: not
    // in its place either); with "ECS021" when the records are bound to the
    // other cipher type (the message names it); with "ECS022" when bytes
    // follow a bound file's end record; with a message for a text line over
    // 65535 bytes (it is passed over), for a file error and for a position
    // past 0xFFFFFFFE (the reader is then abandoned until Close).
    int ReadCSV(CTavrinColumnList& columns, uint32_t& startPosition, const uint32_t* readAt = nullptr);
    // The next sequential ReadCSV returns the last sequentially read line again.
    int UndoReadCSV();
    // Reads the next record as ReadCSV does (the same start position, the
    // same failures), but puts only its first column in columns: for a line
    // whose keyword is all its reader needs, such as one passed over. The
    // rest of the line is not split; DivideLine then splits the whole of it
    // into columns as ReadCSV would have, until the next read. Until then
    // EndedInsideQuote is 0.
    int ReadCSVKeyword(CTavrinColumnList& columns, uint32_t& startPosition);
    // 1 after a ReadCSVKeyword that read a line, with no read since (a line
    // that it split whole already stays as it is); else 0, columns
    // unchanged.
    int DivideLine(CTavrinColumnList& columns);
    // Reads over the next text lines of the sequential reading whose bytes
    // start with prefix (a keyword and its comma, prefixLength bytes), up
    // to most of them, as long as they lie whole in the file's current
    // block: for lines whose keyword is all their reader needs, as the
    // keyword's reads of them would give it. passed := how many;
    // lastStart := the start position of the last one (unchanged when
    // none). Afterwards the reader stands as after a ReadCSVKeyword of the
    // last one (UndoReadCSV, GetEndPosition), except that DivideLine does
    // nothing. Reads no other record form, nor the file's first line.
    void PassOverLines(const char* prefix, size_t prefixLength, uint64_t most, uint64_t& passed,
                       uint32_t& lastStart);

    // Extensions for hosts:
    // 1 when the line read last (or split last by CSVDivideString) ended
    // inside a quoted value (an unbalanced quote: its last column took the
    // rest of the line), else 0; 0 for a BLOB data line, whose text is not
    // CSV. A failed ReadCSV leaves it as it was.
    int EndedInsideQuote() const;
    // Where the record after the one read last (sequentially or at a
    // position) starts, so that a host can re-read lines that follow each
    // other without keeping their positions. 0xFFFFFFFF before any read
    // (and after Close).
    uint32_t GetEndPosition() const;
    // Where the next sequential read starts, in bytes of the script as start
    // positions count them, also past 4 GiB, where they end: a host can say
    // where a read that fails there began. 0 when not open.
    uint64_t GetReadPosition() const;
    // With 0, a "BLOBData" line's second column is its text as it stands in
    // the file (Base64, or anything else) instead of the decoded bytes, so a
    // host can check it and decode it where it wants (TextServices.h). The
    // default, 1, decodes. Kept across Open and Close.
    void SetDecodeBLOBData(int decode);
    int GetDecodeBLOBData() const;
    // With 1 (and SetDecodeBLOBData(0)), a sequential read of a plain
    // "BLOBData" line whose piece is well-formed Base64 text measures the
    // piece instead of returning it: the line's second column is empty and
    // GetMeasuredPiece gives the size the text decodes to. A host that
    // decodes the pieces later from their positions (a read at a position
    // returns the text) so spares the copies; long runs of such lines are
    // measured ahead, on several threads where the file allows it. Every
    // other line reads as with 0, the default. Kept across Open and Close.
    void SetMeasureBLOBData(int measure);
    // 1 when the last sequential ReadCSV returned a measured piece (size :=
    // its decoded size), else 0.
    int GetMeasuredPiece(uint32_t& size) const;
    // How the cipher records read since Open are bound to each other
    // (TAVRIN_RECORD_BINDING), taken from the first one that opened.
    int GetRecordBinding() const;
    // The cipher type (2 or 3) that the file's bound records were written
    // for, learnt from its first cipher record, also when ReadCSV refused
    // that record for being of the other type ("ECS021": a host may then
    // set that type and read again). 0 before the first cipher record and
    // for an unbound file.
    int GetBoundEncryptionType() const;
    // 1 when the open file is compressed (see CTavrinWriter1::SetCompression):
    // it is read as its content, in every record form. 0 otherwise.
    int IsCompressed() const;
    // The script's size in bytes, which start positions count: the open
    // file's size, or a compressed file's content size. 0 when not open.
    uint64_t GetScriptSize() const;

protected:
    // Splits length bytes of line into columns (freed first), one value per
    // column, NULL where the raw text says so.
    void CSVDivideString(const char* line, int length, CTavrinColumnList& columns);
    // 1 when a column's raw text (quotes included) means NULL, else 0.
    int NullAnalyze(const char* raw, int length);
    // Decrypts the body of a cipher record (encoded vector, then ciphertext)
    // into output, which has room for recordLength bytes. plainLength := the
    // line's length. 0 when the body is shorter than the vector or the
    // cipher refuses it (wrong key, damaged data).
    int DecryptByAES(unsigned char* output, uint32_t& plainLength, const unsigned char* record,
                     uint32_t recordLength, const CEncryptionKey& key);

private:
    // Reads one record of the current type: the line is then m_lineLength
    // bytes at m_lineText. kRead, or why no line came.
    enum class ERecord {
        kRead, kEnd, kNoBody, kCutShort, kEndRecordMissing, kDecryptFailed, kOutOfPlace,
        kOtherType, kAfterEnd, kLineTooLong
    };
    ERecord ReadRecord(bool readAt);
    // ReadCSV, or with kKeywordOnly ReadCSVKeyword: two instances of one
    // read, each without the other's tests, and none of the library's
    // exported names.
    template <bool kKeywordOnly>
    __attribute__((visibility("hidden"))) int ReadColumns(CTavrinColumnList& columns, uint32_t& startPosition,
                                                          const uint32_t* readAt);
    // Splits the line that ReadRecord read into columns.
    void DivideRecordLine(CTavrinColumnList& columns);
    // Makes columns the first column of that line, as DivideRecordLine
    // would make it.
    void DivideKeyword(CTavrinColumnList& columns);
    // Opens the cipher record of size body bytes that starts at start,
    // bound to chain as the reader's binding asks (or learning the binding
    // from it) into m_line; plainLength := its line's length.
    ERecord OpenCipherRecord(uint64_t start, const unsigned char* chain, const unsigned char* body,
                             uint32_t size, bool readAt, uint32_t& plainLength);
    void ForgetBinding();  // a new file: its binding is not known yet
    // chain := the 16 file bytes before start (zeros before the file).
    void ChainBefore(uint64_t start, bool readAt, unsigned char* chain);
    // The chain after the cipher record read last sequentially and after
    // the one read last at a position: the next record there needs no seek.
    struct CChainCache {
        uint64_t end = UINT64_MAX;  // where the record after it starts; none
        unsigned char bytes[16] = {};
    };
    // Reads and splits a text line that lies in the file's current block
    // straight from it (readAt: for a read at a position); false (nothing
    // read) for every other line.
    bool DivideTextLineInPlace(CTavrinColumnList& columns, bool readAt);
    // Reads the first column of a text line that lies in the file's current
    // block straight from it, keeping the line for DivideLine; false
    // (nothing read) for every other line.
    bool DivideTextKeywordInPlace(CTavrinColumnList& columns);
    // Reads and splits a codec record of version "1" of the sequential
    // reading that lies whole in the file's current block, decoded with the
    // records after it; false (nothing read) for every other record.
    bool DivideCodecLineInPlace(CTavrinColumnList& columns);
    // Makes columns the two values of a BLOB data line of length bytes at
    // text, its piece decoded or not as SetDecodeBLOBData asks.
    void DivideBlobData(const char* text, size_t length, CTavrinColumnList& columns);
    // With SetMeasureBLOBData(1) (which the caller checks), reads the plain
    // line at the position as a measured piece where it is one; false
    // (nothing read) for every other line.
    bool ReadMeasuredPiece(CTavrinColumnList& columns);

    std::unique_ptr<tavrin::CReadFile> m_file;
    std::string m_fileName;
    uint32_t m_undoPosition = 0;
    int m_open = 0;
    TAVRIN_ENCRYPTION_TYPE m_encryptionType = TAVRIN_ENCRYPTION_NONE;
    CEncryptionKey m_key;
    std::string m_decodeVersion = "0";
    int m_trimMode = 2;

    // Working storage kept between reads, so that each record reuses it.
    std::string m_body;   // a record body as read, or a text line that crosses file blocks
    std::string m_line;   // a decoded codec or cipher line
    // The line read last: in m_line, m_body or the file's block, valid
    // until the next read.
    const char* m_lineText = nullptr;
    size_t m_lineLength = 0;
    bool m_linePadded = false;  // readable bytes follow the line, for the split
    // Whether the line read last came from ReadCSVKeyword, and split how.
    enum class EKeywordLine { kNone, kFirstColumn, kWhole };
    EKeywordLine m_keywordLine = EKeywordLine::kNone;
    struct CSplitState;                   // the splitter's working storage (TavrinReader.cpp)
    std::unique_ptr<CSplitState> m_split;
    bool m_endedInsideQuote = false;  // the line read last
    bool m_decodeBlobData = true;
    bool m_measureBlobData = false;
    bool m_pieceMeasured = false;  // the last sequential read: a measured piece of m_pieceSize bytes
    uint32_t m_pieceSize = 0;
    uint32_t m_endPosition = 0xFFFFFFFF;  // after the record read last
    TAVRIN_RECORD_BINDING m_binding = TAVRIN_RECORD_BINDING_UNKNOWN;  // since Open
    TAVRIN_ENCRYPTION_TYPE m_boundType = TAVRIN_ENCRYPTION_NONE;       // see GetBoundEncryptionType
    CChainCache m_sequentialChain;
    CChainCache m_readAtChain;
};
