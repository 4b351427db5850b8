#include <tavrinscript/TavrinSequentialStream.h>

#include <algorithm>
#include <cstring>

#include "ColumnListOwner.h"
#include <tavrinscript/TavrinReader.h>
#include <tavrinscript/TextServices.h>

CTavrinSequentialStream::CTavrinSequentialStream() { Initialize(); }

CTavrinSequentialStream::~CTavrinSequentialStream() = default;

// The count starts at 1 for the creator, who gives that reference up with Release.
int CTavrinSequentialStream::Initialize() {
    ClearFileInfo();
    ClearFilePosition();
    ClearDataSize();
    m_refCount = 1;
    return 1;
}

int CTavrinSequentialStream::SetFileInfo(CTavrinReader1* reader, const char* column) {
    m_reader = reader;
    m_columnName = column ? column : "";
    return 1;
}

int CTavrinSequentialStream::SetDecodeBase64(int decode) {
    m_decodeBase64 = decode != 0;
    return 1;
}

int CTavrinSequentialStream::ClearFileInfo() {
    m_reader = nullptr;
    m_columnName.clear();
    return 1;
}

int CTavrinSequentialStream::AddFilePosition(uint32_t filePosition, std::string decodeVersion) {
    CMorvikPosition piece;
    piece.filePosition = filePosition;
    piece.decodeVersion = std::move(decodeVersion);
    m_pieces.push_back(std::move(piece));
    return 1;
}

// Lengthens the run of lines the last piece stands for, so adjoining lines share one recorded
// position. Returns 0 when there is no piece to extend.
int CTavrinSequentialStream::AddFollowingPiece() {
    if (m_pieces.empty()) return 0;
    ++m_pieces.back().followers;
    return 1;
}

int CTavrinSequentialStream::ClearFilePosition() {
    m_pieces.clear();
    m_currentPiece = 0;
    // Without this, an old index of 0 would pass off the previous m_decoded as the first new
    // piece.
    m_decodedPiece = -1;
    return 1;
}

int CTavrinSequentialStream::AddDataSize(uint32_t n) {
    m_dataSize += n;
    // Adding 0 bytes also clears the null flag, which tells an empty value from a null one.
    m_nullData = 0;
    return 1;
}

int CTavrinSequentialStream::ClearDataSize() {
    m_dataSize = 0;
    m_nullData = 1;
    return 1;
}

uint32_t CTavrinSequentialStream::GetDataSize() const { return m_dataSize; }

int CTavrinSequentialStream::IsNullData() const { return m_nullData; }

std::string CTavrinSequentialStream::GetColumnName() const { return m_columnName; }

tavrin::HRESULT CTavrinSequentialStream::QueryInterface(const tavrin::IID& iid, void** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!tavrin::IsEqualIID(iid, IID_IUnknown) && !tavrin::IsEqualIID(iid, IID_ISequentialStream)) {
        return E_NOINTERFACE;
    }
    *object = static_cast<ISequentialStream*>(this);
    AddRef();
    return S_OK;
}

tavrin::ULONG CTavrinSequentialStream::AddRef() { return static_cast<tavrin::ULONG>(++m_refCount); }

tavrin::ULONG CTavrinSequentialStream::Release() {
    const int32_t count = --m_refCount;
    if (count == 0) delete this;
    return static_cast<tavrin::ULONG>(count);
}

// Each call re-reads the lines it touches at their recorded positions; the
// reader's sequential position is restored by the read-at read itself and
// its decode version here. Base64 pieces are decoded straight into the
// buffer when they fit whole; one that does not is decoded once and kept
// until it is delivered.
tavrin::HRESULT CTavrinSequentialStream::Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) {
    if (!buffer) return E_INVALIDARG;
    if (count == 0) return S_OK;

    unsigned char* out = static_cast<unsigned char*>(buffer);
    tavrin::ULONG total = 0;
    tavrin::HRESULT result = S_OK;
    const auto pieceLeft = [this] {
        return m_currentPiece >= 0 && static_cast<size_t>(m_currentPiece) < m_pieces.size();
    };
    if (pieceLeft() && !m_reader) {
        result = S_FALSE;  // nothing to re-read the pieces through
    } else if (pieceLeft()) {
        const std::string decodeVersion = m_reader->GetDecodeVersion();
        CColumnListOwner line;
        while (total < count && pieceLeft()) {
            CMorvikPosition& piece = m_pieces[static_cast<size_t>(m_currentPiece)];
            const bool unread = piece.offset == CMorvikPosition::kUnset &&
                                piece.remaining == CMorvikPosition::kUnset;
            const unsigned char* bytes = nullptr;
            uint32_t length = 0;
            if (m_decodedPiece == m_currentPiece) {
                // Decoded by the previous Read, which delivered part of it.
                bytes = m_decoded.data();
                length = static_cast<uint32_t>(m_decoded.size());
            } else {
                m_reader->SetDecodeVersion(piece.decodeVersion);
                uint32_t returnPosition = 0;
                if (!m_reader->ReadCSV(line.Get(), returnPosition, &piece.filePosition)) {
                    result = S_FALSE;
                    break;
                }
                const CTavrinColumnData* data =
                    line.Get().GetSize() > 1 ? &line.Get()[1] : nullptr;
                m_currentEnd = m_reader->GetEndPosition();
                if (!m_decodeBase64 || !data) {
                    bytes = data ? reinterpret_cast<const unsigned char*>(data->data) : nullptr;
                    length = data ? data->length : 0;
                } else if (unread && count - total >= (static_cast<uint64_t>(data->length) + 3) / 4 * 3) {
                    // The whole piece fits: decoded straight into the buffer.
                    const uint32_t n = static_cast<uint32_t>(
                        tavrin::Base64DecodeInto(data->data, data->length, out + total));
                    piece.offset = n;
                    piece.remaining = 0;
                    total += n;
                    NextPiece(piece, m_reader->GetEndPosition());
                    continue;
                } else {
                    m_decoded.resize((static_cast<size_t>(data->length) + 3) / 4 * 3);
                    m_decoded.resize(tavrin::Base64DecodeInto(data->data, data->length, m_decoded.data()));
                    m_decodedPiece = m_currentPiece;
                    bytes = m_decoded.data();
                    length = static_cast<uint32_t>(m_decoded.size());
                }
            }
            if (unread) {
                piece.offset = 0;
                piece.remaining = length;
            }
            const uint32_t n = std::min<uint32_t>(piece.remaining, count - total);
            if (n > 0) {
                // The line may read back shorter than when it was first
                // measured (the file changed underneath): never copy past it.
                if (static_cast<uint64_t>(piece.offset) + n > length) {
                    result = S_FALSE;
                    break;
                }
                std::memcpy(out + total, bytes + piece.offset, n);
            }
            piece.offset += n;
            piece.remaining -= n;
            total += n;
            if (piece.remaining == 0) NextPiece(piece, m_currentEnd);
        }
        m_reader->SetDecodeVersion(decodeVersion);
    }
    if (read) *read = total;
    return result;
}

// A piece with 2 followers covers three lines: it is reused from the end of each line, keeping its
// decode version, and m_currentPiece moves on after the third. m_decodedPiece is reset first
// because a follower has the same index and would otherwise be given the previous line's decoded
// bytes.
void CTavrinSequentialStream::NextPiece(CMorvikPosition& piece, uint32_t lineEnd) {
    m_decodedPiece = -1;
    if (piece.followers == 0) {
        ++m_currentPiece;
        return;
    }
    --piece.followers;
    piece.filePosition = lineEnd;
    piece.offset = CMorvikPosition::kUnset;
    piece.remaining = CMorvikPosition::kUnset;
}

tavrin::HRESULT CTavrinSequentialStream::Write(const void*, tavrin::ULONG, tavrin::ULONG*) { return S_OK; }
