// The script writer: turns column lists into lines and stores them in the
// chosen record form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/FileException.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include <tavrinscript/TavrinExport.h>

namespace tavrin {
class CWriteFile;
}  // namespace tavrin

class TAVRIN_API CTavrinWriter1 : public CComponentBase {
public:
    CTavrinWriter1();
    ~CTavrinWriter1() override;  // closes an open file

    // Virtual slot order after the base's: SetFileName, Open, Close,
    // WriteCSV, SetEncodeVersion.
    virtual int SetFileName(const char* name);
    // Creates (or truncates) the named file for the record form type.
    virtual int Open(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    // Closes an open file and resets type (to 1), key and encode version.
    // A cipher file (types 2 and 3) first gets its end record, which tells
    // a reader that nothing was cut from its end; when that record cannot be
    // made, the file is closed without it and 0 is returned. A file error of
    // the close (or of writing that record) reaches the caller as a
    // CFileException (FileException.h), and the writer's state stays as it
    // was.
    virtual int Close();
    // Writes one line as one record with a single write (or into the write
    // buffer, see SetWriteBuffer). plainLine pointing
    // to 0 writes a text line whatever the writer's type; null or non-zero
    // uses the type. Refused whole, with nothing written: a line whose
    // record would exceed 32767 bytes; an empty line (no columns, or one
    // empty value written as nothing), which no reader gives back; and in
    // the text form a line with an LF or a NUL byte in a column it writes,
    // or that ends in a CR (which the reader trims); the message names the
    // column, and the codec and cipher forms carry every byte. A file error
    // is recorded and the file stays open.
    virtual int WriteCSV(const CTavrinColumnList& columns, const int* plainLine = nullptr);
    virtual void SetEncodeVersion(std::string version);

    // Extension for hosts: with 1, an empty (non-NULL) value is written as
    // two double quotes, which read back as an empty value; with 0, the
    // default, it is written as nothing, which reads back as NULL. The data
    // column of a BLOB data line in the text and cipher forms is Base64 text
    // and is not affected. Kept across Open and Close.
    void SetEmptyAsQuoted(int quoted);
    int GetEmptyAsQuoted() const;
    // Extension for hosts: with bytes > 0, records wait in memory, up to that
    // many bytes, and are written when the buffer is full, at Flush and at
    // Close, which saves a system call per line. A file error then reaches
    // the WriteCSV that found the buffer full (that call's own line is not
    // written), Flush or Close, and the records that waited are lost; the
    // file stays open as after any file error of WriteCSV. 0, the default,
    // writes each line before WriteCSV returns. Applies from the next Open;
    // kept across Open and Close.
    void SetWriteBuffer(uint32_t bytes);
    uint32_t GetWriteBuffer() const;
    // Extension for hosts: gives up an open file without finishing it:
    // records waiting in the buffer are dropped, a cipher file gets no end
    // record (so a reader takes it for cut short, as it is), and the file is
    // closed ignoring errors. Resets like Close; nothing when not open.
    void Abandon();
    // Extension for hosts: with level 1 to 19 (zstd's levels; a level past
    // 19 is taken as 19), the file is written compressed: zstd frames of
    // 1 MiB of the script's bytes each, and a seek table at the end (zstd's
    // seekable form), which `zstd -d` uncompresses. The reader reads such a
    // file in every record form as it reads the uncompressed one, positions
    // included. Compressed bytes reach the file a frame at a time, so a
    // write error may be reported by a later WriteCSV, Flush or Close than
    // the one whose line it lost. 0 (the default) or less writes the bytes
    // as they are. Applies from the next Open; kept across Open and Close.
    void SetCompression(int level);
    int GetCompression() const { return m_compression; }
    // Extension for hosts: writes size bytes of whole records that another
    // writer of the same record form and settings (encode version, empty
    // values) wrote into a file of its own, none of them the first of a
    // file, as they are (compressed as this writer compresses). For the text
    // and codec forms only, whose records stand alone: a cipher record is
    // bound to the bytes before it, so it is refused (0). Errors as for
    // WriteCSV.
    int WriteRecords(const void* bytes, size_t size);
    // Writes the records that wait in the buffer: 1, or 0 with the file
    // error recorded (the file stays open). 1 when nothing waits or no file
    // is open.
    int Flush();

    // The record form set by the last Open (1 before the first and after
    // Close), and the encode version in force.
    TAVRIN_ENCRYPTION_TYPE GetEncryptionType() const { return m_encryptionType; }
    const std::string& GetEncodeVersion() const { return m_encodeVersion; }

protected:
    // Appends the CSV form of columns to line at byte length and sets length
    // to the line's new length.
    void CSVCombineString(std::string& line, size_t& length, const CTavrinColumnList& columns);
    // 1 with base64 := the Base64 text of the second column when columns form
    // a BLOB data list; else 0 and base64 untouched.
    int ConvertBLOBDataByBase64(std::string& base64, const CTavrinColumnList& columns);
    // Fills the body of a cipher record (encoded fresh vector, then the
    // ciphertext of length line bytes) into output, outputSize bytes, which
    // is GetAESEncodeSize(length). The record is bound to the writer's type
    // and to the bytes written before it (the chain of the script format),
    // so it belongs right after the last record written. 0 when the vector
    // or the cipher fails.
    int EncryptByAES(unsigned char* output, uint32_t outputSize, const unsigned char* line, uint32_t length,
                     const CEncryptionKey& key);
    // The body size N of a cipher record carrying length line bytes.
    uint32_t GetAESEncodeSize(uint32_t length);

private:
    friend class CTavrinBlobLines;  // the BLOB helper reports into this record

    void ReportPlainLineByte(int column);  // column from 0
    // Writes the end record of a cipher file; false (reported) when it
    // cannot be made. A file error is thrown.
    bool WriteEndRecord();

    TAVRIN_ENCRYPTION_TYPE m_encryptionType = TAVRIN_ENCRYPTION_CODEC;
    CEncryptionKey m_key;
    std::string m_fileName;
    int m_open = 0;
    std::unique_ptr<tavrin::CWriteFile> m_file;
    std::string m_encodeVersion = "0";
    int m_emptyAsQuoted = 0;
    uint32_t m_writeBuffer = 0;
    int m_compression = 0;
    bool m_atFileStart = false;  // nothing written since Open
    unsigned char m_chain[16] = {};  // the last 16 bytes written since Open (zeros before)
    bool m_endRecordWritten = false;  // a cipher file's, by Close

    // Working storage kept between writes.
    std::string m_line;    // the record being built: header room, then the line
    std::string m_base64;  // Base64 text of a BLOB data list
    std::string m_record;  // a cipher record
};
