// Measuring BLOB data lines ahead of the sequential reading. A host that
// only needs each piece's decoded size (it decodes the pieces later, from
// their positions) learns it here without the piece's text being copied out
// of the file; long runs of pieces are measured by large reads at an
// offset where the file allows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {
class CReadFile;
}  // namespace tavrin

namespace TavrinFormat {

// What ScanPieceLine found at the start of some bytes.
enum class EPieceLine {
    kPiece,  // a measured piece
    kOther,  // a line that is not one (the plain reading takes it)
    kCut,    // the bytes end before it is told
};

// Looks at the plain line at the start of available bytes. A measured piece
// is a line that the plain reading reads as the exact keyword "BLOBData", a
// comma and well-formed Base64 text, ended by LF or CR LF, within the line
// limit: its text holds no byte that a line treats otherwise (CR, NUL),
// so its size is that of the text the plain reading would return. For one,
// length := its bytes with the line end, size := what it decodes to.
EPieceLine ScanPieceLine(const char* bytes, size_t available, size_t& length, uint32_t& size);

// A measured piece: its line's bytes with the line end, and its decoded
// size.
struct CMeasuredPiece {
    uint32_t length;
    uint32_t size;
};

// The pieces measured ahead of a sequential reading in the plain form.
class CPieceRun {
public:
    CPieceRun();
    ~CPieceRun();
    CPieceRun(const CPieceRun&) = delete;
    CPieceRun& operator=(const CPieceRun&) = delete;

    // The piece whose line starts at the file's position, measuring from
    // there first if need be; null when that line is no measured piece.
    // The position is left alone. Throws as the file's Peek does.
    const CMeasuredPiece* At(tavrin::CReadFile& file);
    // Drops what was measured (a new file, or the same file changed).
    void Forget();

private:
    // Measures the pieces from m_next through the next window of the file
    // (not in its blocks); m_goesOn := whether
    // the run may go on after them.
    void MeasureWindow(const tavrin::CReadFile& file);

    std::vector<CMeasuredPiece> m_pieces;
    size_t m_taken = 0;          // pieces of m_pieces already returned
    uint64_t m_start = 0;        // where the line of m_pieces[m_taken] starts
    uint64_t m_next = 0;         // where the line after the last piece starts
    bool m_goesOn = false;       // the line at m_next may be a piece
    uint64_t m_window = 0;       // bytes the next window spans
    std::vector<char> m_buffer;  // the windows' reads, kept from window to window
};

}  // namespace TavrinFormat
