// A read-only ISequentialStream over a BLOB value stored as "BLOBData" lines
// of a script file: it records only the lines' positions and re-reads them
// through the operator's reader on demand, so the value is never held in
// memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinExport.h>
#include <tavrinscript/Unknown.h>

class CTavrinReader1;

// One recorded "BLOBData" line: a piece of the value.
struct TAVRIN_API CMorvikPosition {
    static constexpr uint32_t kUnset = 0xFFFFFFFF;

    uint32_t filePosition = kUnset;  // start position of the line
    uint32_t offset = kUnset;        // data bytes already delivered; unset until first read
    uint32_t remaining = kUnset;     // data bytes not yet delivered; 0 once exhausted
    std::string decodeVersion;       // reader's decode version at the line
    // Pieces whose lines follow this one's directly, each the next record,
    // read with the same decode version: one entry stands for a whole run
    // of lines. When the current piece is exhausted and followers remain,
    // the entry moves on to the next line (filePosition, offset and
    // remaining describe that piece) and followers drops by one.
    uint32_t followers = 0;
};

// Reference counted by the component object model's rules: a new stream
// holds one reference for its creator; the last Release destroys it. It
// keeps no error record: the reader records its own failures. Final, since
// its destructor is not virtual and Release deletes it as this class.
class TAVRIN_API CTavrinSequentialStream final : public ISequentialStream {
public:
    CTavrinSequentialStream();
    // Frees the pieces; the reader is not touched. Not virtual: Release
    // destroys the object.
    ~CTavrinSequentialStream();
    CTavrinSequentialStream(const CTavrinSequentialStream&) = delete;
    CTavrinSequentialStream& operator=(const CTavrinSequentialStream&) = delete;

    // Empties the file info, the pieces and the size, and sets the reference
    // count to 1: only for a stream nobody else holds. Returns 1.
    int Initialize();
    // reader is not owned and must outlive every Read; column may be null
    // (taken as empty). Returns 1.
    int SetFileInfo(CTavrinReader1* reader, const char* column);
    // With 1, a piece's line reads back with its data as Base64 text (the
    // reader's SetDecodeBLOBData(0)), which Read decodes straight into the
    // caller's buffer; lengths and sizes still count decoded bytes. 0, the
    // default: the line's data is the value's bytes. Returns 1.
    int SetDecodeBase64(int decode);
    int ClearFileInfo();
    // Appends an unread piece at the line starting at filePosition, re-read
    // later with decodeVersion. Returns 1.
    int AddFilePosition(uint32_t filePosition, std::string decodeVersion);
    // Appends a piece on the record right after the last piece's line, with
    // its decode version, at no cost in memory; Read finds it through the
    // reader's GetEndPosition. 0 (nothing added) when there is no piece yet.
    int AddFollowingPiece();
    int ClearFilePosition();
    // Adds n bytes to the value's size; the value is no longer NULL, also
    // when n is 0. Returns 1.
    int AddDataSize(uint32_t n);
    // Size 0 and NULL. Returns 1.
    int ClearDataSize();
    uint32_t GetDataSize() const;
    int IsNullData() const;
    std::string GetColumnName() const;

    // IID_IUnknown and IID_ISequentialStream give this object with one more
    // reference (S_OK); any other id gives null and E_NOINTERFACE.
    tavrin::HRESULT QueryInterface(const tavrin::IID& iid, void** object) override;
    tavrin::ULONG AddRef() override;
    tavrin::ULONG Release() override;
    // Delivers up to count bytes of the value, in file order, continuing
    // where the previous Read stopped; *read (when given) := bytes delivered.
    // S_OK also for a short read at the end of the value; S_FALSE when a
    // piece cannot be re-read (the piece stays current for a later Read);
    // E_INVALIDARG for a null buffer. The reader's sequential position and
    // decode version are left as they were.
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override;
    // Read-only: writes nothing, leaves *written alone, returns S_OK.
    tavrin::HRESULT Write(const void* buffer, tavrin::ULONG count, tavrin::ULONG* written) override;

    // The recorded pieces, in line order.
    const std::vector<CMorvikPosition>& GetPieces() const { return m_pieces; }

private:
    // The current piece is exhausted: on to the line after it (lineEnd) when
    // the entry has followers, else to the next entry.
    void NextPiece(CMorvikPosition& piece, uint32_t lineEnd);

    CTavrinReader1* m_reader = nullptr;
    int32_t m_currentPiece = 0;
    uint32_t m_dataSize = 0;
    std::string m_columnName;
    std::vector<CMorvikPosition> m_pieces;
    int m_nullData = 1;
    int32_t m_refCount = 1;
    bool m_decodeBase64 = false;
    std::vector<unsigned char> m_decoded;  // the piece m_decodedPiece, decoded, while partly delivered
    int32_t m_decodedPiece = -1;
    uint32_t m_currentEnd = 0xFFFFFFFF;  // the current piece's line ends here (the reader said)
};
