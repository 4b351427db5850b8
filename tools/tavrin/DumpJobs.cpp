// dump --jobs (see DumpJobs.h).
//
// A spool is a queue of chunks, each an unlinked temporary file of about
// kChunkBytes. The job fills a chunk and hands it over when full (sealed);
// the writer reads the sealed chunks in order and closes each once read.
//
// In the text and codec forms, whose records stand alone, a job writes its
// table's lines and blocks through a writer of its own in the script's form
// and settings, so that a chunk holds the script's own records, and the
// script's writer copies them in (WriteRecords); the work per byte is done
// beside the other jobs. A cipher record is bound to the record before it:
// then a chunk holds a run of entries, one for each call that the script's
// sink is to get, and the script's writer makes the records:
//   'L' u32 size, then the line: u32 count, then per column i32 null flag,
//       u8 has data, u32 length, the bytes and a NUL (when it has data)
//   'B' u32 length, the column name, u8 length (255: none), the value's
//       type, u64 size, then the value's bytes
//   'R' u64 value bytes of the table written so far: a row is done
// Numbers are in the machine's own byte order: a spool never leaves it.
#include "DumpJobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "DbUrl.h"
#include "ScriptOutput.h"
#include "ToolText.h"
#include <tavrinscript/TavrinBlobWriter.h>

namespace {

constexpr uint64_t kChunkBytes = 16u << 20;
constexpr size_t kBufferBytes = 1u << 20;
// The bytes that spools waiting for their turn may hold before their jobs
// pause (the spool being written goes on).
constexpr uint64_t kWaitingLimit = 1ull << 30;

// An open file descriptor, closed at the end of its life.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(CFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CFd& operator=(CFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    ~CFd() { Reset(); }
    int Get() const { return m_fd; }
    void Reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

struct CChunk {
    CFd file;
    uint64_t size = 0;
    // Records: the table's rows and value bytes written by the chunk's end.
    uint64_t rows = 0;
    uint64_t bytes = 0;
};

// One table's spool, shared by its job and the writer under the jobs' lock.
struct CSpool {
    std::deque<CChunk> sealed;
    bool done = false;  // the job handed over everything
    CDumpTotals totals;  // the table's, once done
};

// The directory the spools go into: the output's own, where the script's
// temporary file goes too, or for the standard output or a device the
// temporary directory.
std::string SpoolDirectory(const std::string& output) {
    struct stat status {};
    const bool direct = output == "-" || (::stat(output.c_str(), &status) == 0 && !S_ISREG(status.st_mode));
    if (direct) {
        const char* temporary = std::getenv("TMPDIR");
        return temporary && *temporary ? temporary : "/tmp";
    }
    const size_t slash = output.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : output.substr(0, slash);
}

class CDumpJobs;

// A job's side of a spool: the sink its table dumper writes into.
class CJobSink : public IDumpSink {
public:
    virtual ~CJobSink() = default;
    void BeginTable(const std::string&) override {}
    // Hands over what is written; false when the spool cannot take it.
    virtual bool Flush(std::string& error) = 0;
};

// Hands chunk over to the writer and waits while the spools that wait for
// their turn are full; false (error empty) when the dump stops.
bool SealChunk(CDumpJobs& jobs, size_t index, CChunk& chunk, std::string& error);
// A new unlinked temporary file in the spools' directory, open for reading
// and writing; path := its name until it was unlinked (*path: the caller
// unlinks it). -1 with error set on failure.
int MakeSpoolFile(const std::string& directory, std::string* path, std::string& error);

// Entries of the calls (cipher forms).
class CSpoolSink final : public CJobSink {
public:
    CSpoolSink(CDumpJobs& jobs, size_t index) : m_jobs(jobs), m_index(index) {
        m_buffer.reserve(kBufferBytes);
    }

    bool Write(const CTavrinColumnList& line, std::string& error) override;
    bool WriteBlob(const char* column, const char* valueType, const void* data,
                   ISequentialStream* stream, uint64_t size, std::string& error) override;
    void RowDone(const CDumpTotals& totals, uint64_t) override {
        Put<uint8_t>('R');
        Put<uint64_t>(totals.bytes);
    }
    bool Flush(std::string& error) override;

private:
    template <class T>
    void Put(T value) {
        m_buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Writes out the buffer when it is full.
    bool Spill(std::string& error) { return m_buffer.size() < kBufferBytes || WriteBuffer(error); }
    bool WriteBuffer(std::string& error);

    CDumpJobs& m_jobs;
    size_t m_index;
    std::string m_buffer;
    CChunk m_chunk;  // being filled
};

// The script's records, made by a writer of the job's own (text and codec
// forms).
class CRecordSink final : public CJobSink {
public:
    // The records of form type, with the script writer's encode version and
    // empty values (CTavrinWriter1::SetEmptyAsQuoted).
    CRecordSink(CDumpJobs& jobs, size_t index, TAVRIN_ENCRYPTION_TYPE type,
                const std::string& encodeVersion, int emptyAsQuoted);
    ~CRecordSink() override { m_writer.Abandon(); }

    bool Write(const CTavrinColumnList& line, std::string& error) override {
        return Open(error) && (m_writer.WriteCSV(line) || Failed(error));
    }
    bool WriteBlob(const char* column, const char* valueType, const void* data,
                   ISequentialStream* stream, uint64_t size, std::string& error) override;
    // A chunk is full about when the value bytes and rows since it began
    // say so (the records are a little longer than their values): it is
    // sealed before the next line.
    void RowDone(const CDumpTotals& totals, uint64_t tableRows) override {
        m_chunk.rows = tableRows;
        m_chunk.bytes = totals.bytes;
        m_due = totals.bytes - m_bytesAtStart + 16 * (tableRows - m_rowsAtStart) >= kChunkBytes;
    }
    bool Flush(std::string& error) override { return Seal(error); }
    // Between two records of a long value: seals the chunk once it holds
    // about kChunkBytes, so that the writer goes on with the value's start
    // while the rest is read, and the value takes no more disk than that.
    bool SealInValue(uint64_t pulled, std::string& error) {
        if (pulled - m_pulledAtStart < kChunkBytes) return true;
        m_due = true;
        m_pulledAtStart = pulled;
        return Open(error);
    }

private:
    // Seals a chunk that is due, and opens one when none is.
    bool Open(std::string& error);
    bool Seal(std::string& error);
    bool Failed(std::string& error);

    CDumpJobs& m_jobs;
    size_t m_index;
    CTavrinWriter1 m_writer;
    TAVRIN_ENCRYPTION_TYPE m_type;
    std::string m_encodeVersion;
    CChunk m_chunk;  // being filled, when m_writer is open
    uint64_t m_rowsAtStart = 0;
    uint64_t m_bytesAtStart = 0;
    uint64_t m_pulledAtStart = 0;  // of the long value being written
    bool m_due = false;
};

// A read-only stream that lives on the stack: its references are not
// counted.
class CStackStream : public ISequentialStream {
public:
    virtual ~CStackStream() = default;

    tavrin::HRESULT QueryInterface(const tavrin::IID& iid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!tavrin::IsEqualIID(iid, IID_IUnknown) && !tavrin::IsEqualIID(iid, IID_ISequentialStream)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<ISequentialStream*>(this);
        return S_OK;
    }
    tavrin::ULONG AddRef() override { return 1; }
    tavrin::ULONG Release() override { return 1; }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return tavrin::E_FAIL; }
};

// A long value's stream, through which the record sink seals its chunks
// while the value is written.
class CSealingStream final : public CStackStream {
public:
    CSealingStream(CRecordSink& sink, ISequentialStream& stream) : m_sink(sink), m_stream(stream) {}

    // Called by the BLOB writer between two of its lines.
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        if (!m_sink.SealInValue(m_pulled, m_error)) {
            m_failed = true;
            if (read) *read = 0;
            return tavrin::E_FAIL;
        }
        tavrin::ULONG got = 0;
        const tavrin::HRESULT result = m_stream.Read(buffer, count, &got);
        m_pulled += got;
        if (read) *read = got;
        return result;
    }

    // Whether a seal failed, and why (empty: the dump stopped).
    bool Failed() const { return m_failed; }
    const std::string& Error() const { return m_error; }

private:
    CRecordSink& m_sink;
    ISequentialStream& m_stream;
    uint64_t m_pulled = 0;
    bool m_failed = false;
    std::string m_error;
};

// The writer's side of a spool.
class CSpoolReader {
public:
    CSpoolReader(CDumpJobs& jobs, size_t index) : m_jobs(jobs), m_index(index) {
        m_buffer = std::make_unique<char[]>(kBufferBytes);
    }
    ~CSpoolReader();

    // Reads size bytes; false at the spool's end or when the dump stops.
    bool Read(void* out, size_t size);
    // The next size bytes, in the reader's buffer where they lie in it whole
    // (valid until the next read), or null as Read fails.
    const char* Take(size_t size);
    template <class T>
    bool Get(T& value) {
        const char* bytes = Take(sizeof value);
        if (bytes) std::memcpy(&value, bytes, sizeof value);
        return bytes != nullptr;
    }
    // The bytes read and not yet taken, all taken now.
    std::string_view TakeBuffered() {
        const std::string_view bytes(m_buffer.get() + m_at, m_end - m_at);
        m_at = m_end;
        return bytes;
    }
    // After a chunk is read whole: the rows and bytes its records end at.
    bool ChunkDone() const { return m_at == m_end && m_chunkRead == m_chunk.size; }
    uint64_t ChunkRows() const { return m_chunk.rows; }
    uint64_t ChunkBytes() const { return m_chunk.bytes; }
    // Whether the spool holds more (false at its end, or when the dump stops:
    // Stopped tells which).
    bool More();
    bool Stopped() const { return m_stopped; }

private:
    bool Fill();

    CDumpJobs& m_jobs;
    size_t m_index;
    CChunk m_chunk;
    uint64_t m_chunkRead = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    bool m_stopped = false;
    std::string m_scratch;  // what Take gives that lies across two fills
};

// A value's bytes in a spool, as the stream the script's BLOB writer pulls.
class CSpoolValueStream final : public CStackStream {
public:
    CSpoolValueStream(CSpoolReader& reader, uint64_t size) : m_reader(reader), m_left(size) {}

    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        const tavrin::ULONG wanted = static_cast<tavrin::ULONG>(std::min<uint64_t>(count, m_left));
        if (read) *read = 0;
        if (!m_reader.Read(buffer, wanted)) return tavrin::E_FAIL;
        m_left -= wanted;
        if (read) *read = wanted;
        return S_OK;
    }

private:
    CSpoolReader& m_reader;
    uint64_t m_left;
};

class CDumpJobs {
public:
    CDumpJobs(const std::vector<std::string>& tables, const CDumpOptions& options,
              const DumpTableFunction& dumpTable, CScriptOutput& output)
        : m_tables(tables), m_dumpTable(dumpTable), m_directory(SpoolDirectory(options.output)),
          m_output(output), m_records(output.Writer().GetEncryptionType() == TAVRIN_ENCRYPTION_NONE ||
                                      output.Writer().GetEncryptionType() == TAVRIN_ENCRYPTION_CODEC),
          m_spools(tables.size()) {
        // The jobs' writers take the script's form and settings, read here
        // once: the script's writer is busy writing while jobs start.
        m_type = output.Writer().GetEncryptionType();
        m_encodeVersion = output.Writer().GetEncodeVersion();
        m_emptyAsQuoted = output.Writer().GetEmptyAsQuoted();
    }

    // Runs the jobs on sessions and writes their spools into script.
    bool Run(const std::vector<CDbSession1*>& sessions, IDumpSink& script, CDumpTotals& totals,
             std::string& error);

    // For the spools' two sides.
    std::mutex& Lock() { return m_mutex; }
    std::condition_variable& Changed() { return m_changed; }
    CSpool& Spool(size_t index) { return m_spools[index]; }
    const std::string& Directory() const { return m_directory; }
    bool StopAsked() const { return m_stop; }
    // Whether the job of spool index should pause (under the lock).
    bool MustWait(size_t index) const {
        return !m_stop && index != m_writing && m_waiting > kWaitingLimit;
    }
    // The spool being written waits for nothing: its chunks never count.
    void ChunkSealed(size_t index, uint64_t size) {
        if (index != m_writing) m_waiting += size;
    }
    // Ends the dump with error, unless it ended already (under the lock).
    void Fail(const std::string& error) {
        if (m_stop) return;
        m_stop = true;
        m_error = error;
        m_changed.notify_all();
    }

private:
    void RunJob(CDbSession1& session);
    // Writes table index's spool into the script; false when the dump stops.
    bool WriteTable(size_t index, IDumpSink& script, CDumpTotals& totals);
    // The same for a spool of entries and one of records.
    bool WriteEntries(CSpoolReader& reader, IDumpSink& script, const CDumpTotals& totals);
    bool WriteRecords(CSpoolReader& reader, IDumpSink& script, const CDumpTotals& totals);
    void Writing(size_t index);

    const std::vector<std::string>& m_tables;
    const DumpTableFunction& m_dumpTable;
    const std::string m_directory;
    CScriptOutput& m_output;
    const bool m_records;  // the jobs spool records (the text and codec forms)
    TAVRIN_ENCRYPTION_TYPE m_type = TAVRIN_ENCRYPTION_NONE;
    std::string m_encodeVersion;
    int m_emptyAsQuoted = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CSpool> m_spools;
    size_t m_next = 0;  // the next table a job takes
    size_t m_writing = 0;  // the table whose spool the writer reads
    uint64_t m_waiting = 0;  // sealed bytes of the spools after it
    bool m_stop = false;
    std::string m_error;  // why it stopped
};

bool CSpoolSink::Write(const CTavrinColumnList& line, std::string& error) {
    const int count = line.GetSize();
    uint32_t size = sizeof(uint32_t);
    for (int i = 0; i < count; ++i) {
        size += sizeof(int32_t) + sizeof(uint8_t) + sizeof(uint32_t) +
                (line[i].data ? line[i].length + 1 : 0);
    }
    Put<uint8_t>('L');
    Put<uint32_t>(size);
    Put<uint32_t>(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const CTavrinColumnData& column = line[i];
        Put<int32_t>(column.nullFlag);
        Put<uint8_t>(column.data ? 1 : 0);
        Put<uint32_t>(column.length);
        if (column.data) m_buffer.append(column.data, column.length + 1);
    }
    return Spill(error);
}

bool CSpoolSink::WriteBlob(const char* column, const char* valueType, const void* data,
                           ISequentialStream* stream, uint64_t size, std::string& error) {
    const size_t columnLength = std::strlen(column);
    const size_t typeLength = valueType ? std::strlen(valueType) : 0;
    Put<uint8_t>('B');
    Put<uint32_t>(static_cast<uint32_t>(columnLength));
    m_buffer.append(column, columnLength);
    Put<uint8_t>(valueType ? static_cast<uint8_t>(typeLength) : 255);
    if (valueType) m_buffer.append(valueType, typeLength);
    Put<uint64_t>(size);
    if (data) {
        // A value held in memory already: into the buffer a piece at a time.
        const char* bytes = static_cast<const char*>(data);
        for (uint64_t at = 0; at < size;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - at, kBufferBytes));
            m_buffer.append(bytes + at, piece);
            at += piece;
            if (!Spill(error)) return false;
        }
        return Spill(error);
    }
    for (uint64_t at = 0; at < size;) {
        const size_t room = kBufferBytes - std::min(m_buffer.size(), kBufferBytes - 4096);
        const tavrin::ULONG wanted = static_cast<tavrin::ULONG>(std::min<uint64_t>(size - at, room));
        const size_t start = m_buffer.size();
        m_buffer.resize(start + wanted);
        tavrin::ULONG delivered = 0;
        const tavrin::HRESULT result = stream->Read(m_buffer.data() + start, wanted, &delivered);
        if (result < 0 || delivered == 0 || delivered > wanted) {
            m_buffer.resize(start);
            error = Format(ToolText::kDumpValueCut, {DisplayText(column)});
            return false;
        }
        m_buffer.resize(start + delivered);
        at += delivered;
        if (!Spill(error)) return false;
    }
    return true;
}

bool CSpoolSink::WriteBuffer(std::string& error) {
    if (m_buffer.empty()) return true;
    if (m_chunk.file.Get() < 0) {
        const int fd = MakeSpoolFile(m_jobs.Directory(), nullptr, error);
        if (fd < 0) return false;
        m_chunk.file = CFd(fd);
        m_chunk.size = 0;
    }
    for (size_t at = 0; at < m_buffer.size();) {
        const ssize_t written = ::write(m_chunk.file.Get(), m_buffer.data() + at, m_buffer.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = Format(ToolText::kDumpSpoolFailed, {DisplayText(m_jobs.Directory()), std::strerror(errno)});
            return false;
        }
        at += static_cast<size_t>(written);
    }
    m_chunk.size += m_buffer.size();
    m_buffer.clear();
    return m_chunk.size < kChunkBytes || SealChunk(m_jobs, m_index, m_chunk, error);
}

bool CSpoolSink::Flush(std::string& error) {
    return WriteBuffer(error) && SealChunk(m_jobs, m_index, m_chunk, error);
}

CRecordSink::CRecordSink(CDumpJobs& jobs, size_t index, TAVRIN_ENCRYPTION_TYPE type,
                         const std::string& encodeVersion, int emptyAsQuoted)
    : m_jobs(jobs), m_index(index), m_type(type), m_encodeVersion(encodeVersion) {
    m_writer.SetEmptyAsQuoted(emptyAsQuoted);
    m_writer.SetWriteBuffer(static_cast<uint32_t>(kBufferBytes));
}

bool CRecordSink::Open(std::string& error) {
    if (m_due && !Seal(error)) return false;
    if (m_chunk.file.Get() >= 0) return true;
    std::string path;
    const int fd = MakeSpoolFile(m_jobs.Directory(), &path, error);
    if (fd < 0) return false;
    m_chunk.file = CFd(fd);
    m_writer.SetFileName(path.c_str());
    m_writer.SetEncodeVersion(m_encodeVersion);  // Close forgets it
    const int opened = m_writer.Open(m_type, CEncryptionKey());
    ::unlink(path.c_str());
    m_rowsAtStart = m_chunk.rows;
    m_bytesAtStart = m_chunk.bytes;
    return opened || Failed(error);
}

bool CRecordSink::WriteBlob(const char* column, const char* valueType, const void* data,
                            ISequentialStream* stream, uint64_t size, std::string& error) {
    if (!Open(error)) return false;
    if (data) return TavrinWriteBLOB(m_writer, column, valueType, data, size) || Failed(error);
    m_pulledAtStart = 0;
    CSealingStream sealing(*this, *stream);
    if (TavrinWriteBLOB(m_writer, column, valueType, &sealing, size)) return true;
    if (!sealing.Failed()) return Failed(error);
    error = sealing.Error();
    return false;
}

bool CRecordSink::Failed(std::string& error) {
    error = Format(ToolText::kDumpSpoolFailed,
                   {DisplayText(m_jobs.Directory()), DescribeRecord(m_writer.GetErrorRecord())});
    return false;
}

bool CRecordSink::Seal(std::string& error) {
    m_due = false;
    if (m_chunk.file.Get() < 0) return true;
    try {
        if (!m_writer.Close()) return Failed(error);
    } catch (const tavrin::CFileException& failure) {
        error = Format(ToolText::kDumpSpoolFailed, {DisplayText(m_jobs.Directory()), failure.GetText()});
        return false;
    }
    struct stat status {};
    if (::fstat(m_chunk.file.Get(), &status) != 0) {
        error = Format(ToolText::kDumpSpoolFailed, {DisplayText(m_jobs.Directory()), std::strerror(errno)});
        return false;
    }
    m_chunk.size = static_cast<uint64_t>(status.st_size);
    const uint64_t rows = m_chunk.rows, bytes = m_chunk.bytes;
    if (!SealChunk(m_jobs, m_index, m_chunk, error)) return false;
    m_chunk.rows = rows;
    m_chunk.bytes = bytes;
    return true;
}

bool SealChunk(CDumpJobs& jobs, size_t index, CChunk& chunk, std::string& error) {
    std::unique_lock lock(jobs.Lock());
    if (chunk.size > 0) {
        jobs.ChunkSealed(index, chunk.size);
        jobs.Spool(index).sealed.push_back(std::move(chunk));
        jobs.Changed().notify_all();
    }
    chunk = CChunk();
    jobs.Changed().wait(lock, [&] { return !jobs.MustWait(index); });
    if (jobs.StopAsked()) {
        error.clear();  // the reason is the one that stopped the dump
        return false;
    }
    return true;
}

int MakeSpoolFile(const std::string& directory, std::string* path, std::string& error) {
    std::string name = directory + "/.tavrin-spool-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = Format(ToolText::kDumpSpoolFailed, {DisplayText(directory), std::strerror(errno)});
        return -1;
    }
    if (path) {
        *path = name;
    } else {
        ::unlink(name.c_str());
    }
    return fd;
}

CSpoolReader::~CSpoolReader() {
    std::lock_guard lock(m_jobs.Lock());
    m_jobs.Spool(m_index).sealed.clear();
}

bool CSpoolReader::Fill() {
    m_at = m_end = 0;
    while (m_chunkRead == m_chunk.size) {
        m_chunk = CChunk();
        m_chunkRead = 0;
        std::unique_lock lock(m_jobs.Lock());
        CSpool& spool = m_jobs.Spool(m_index);
        m_jobs.Changed().wait(lock, [&] { return m_jobs.StopAsked() || !spool.sealed.empty() || spool.done; });
        if (m_jobs.StopAsked()) {
            m_stopped = true;
            return false;
        }
        if (spool.sealed.empty()) return false;  // done
        m_chunk = std::move(spool.sealed.front());
        spool.sealed.pop_front();
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, m_chunk.size - m_chunkRead));
    for (;;) {
        const ssize_t got = ::pread(m_chunk.file.Get(), m_buffer.get(), wanted,
                                    static_cast<off_t>(m_chunkRead));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            std::lock_guard lock(m_jobs.Lock());
            m_jobs.Fail(Format(ToolText::kDumpSpoolFailed,
                               {DisplayText(m_jobs.Directory()), std::strerror(got < 0 ? errno : EIO)}));
            m_stopped = true;
            return false;
        }
        m_end = static_cast<size_t>(got);
        m_chunkRead += m_end;
        return true;
    }
}

bool CSpoolReader::More() { return m_at < m_end || Fill(); }

const char* CSpoolReader::Take(size_t size) {
    if (m_end - m_at >= size) {
        const char* bytes = m_buffer.get() + m_at;
        m_at += size;
        return bytes;
    }
    m_scratch.resize(size);
    return Read(m_scratch.data(), size) ? m_scratch.data() : nullptr;
}

bool CSpoolReader::Read(void* out, size_t size) {
    char* to = static_cast<char*>(out);
    while (size > 0) {
        if (m_at == m_end && !Fill()) {
            if (!m_stopped) {
                // A job hands over only whole records: this is not one.
                std::lock_guard lock(m_jobs.Lock());
                m_jobs.Fail(Format(ToolText::kDumpSpoolFailed,
                                   {DisplayText(m_jobs.Directory()), "a record is cut short"}));
                m_stopped = true;
            }
            return false;
        }
        const size_t piece = std::min(size, m_end - m_at);
        std::memcpy(to, m_buffer.get() + m_at, piece);
        m_at += piece;
        to += piece;
        size -= piece;
    }
    return true;
}

void CDumpJobs::RunJob(CDbSession1& session) {
    for (;;) {
        size_t index = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop || m_next == m_tables.size()) return;
            index = m_next++;
        }
        std::unique_ptr<CJobSink> sink;
        if (m_records) {
            sink = std::make_unique<CRecordSink>(*this, index, m_type, m_encodeVersion, m_emptyAsQuoted);
        } else {
            sink = std::make_unique<CSpoolSink>(*this, index);
        }
        CDumpTotals totals;
        std::string error;
        const bool dumped = m_dumpTable(session, *sink, m_tables[index], totals, error) && sink->Flush(error);
        std::lock_guard lock(m_mutex);
        if (!dumped) {
            Fail(error);  // unless another's failure stopped it
            return;
        }
        m_spools[index].done = true;
        m_spools[index].totals = totals;
        m_changed.notify_all();
    }
}

void CDumpJobs::Writing(size_t index) {
    std::lock_guard lock(m_mutex);
    // The spool now written no longer waits for its turn.
    for (const CChunk& chunk : m_spools[index].sealed) m_waiting -= chunk.size;
    m_writing = index;
    m_changed.notify_all();
}

bool CDumpJobs::WriteTable(size_t index, IDumpSink& script, CDumpTotals& totals) {
    Writing(index);
    CSpoolReader reader(*this, index);
    script.BeginTable(m_tables[index]);
    if (!(m_records ? WriteRecords(reader, script, totals) : WriteEntries(reader, script, totals))) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    totals.Add(m_spools[index].totals);
    return true;
}

bool CDumpJobs::WriteRecords(CSpoolReader& reader, IDumpSink& script, const CDumpTotals& totals) {
    CDumpTotals running = totals;
    while (reader.More()) {
        const std::string_view records = reader.TakeBuffered();
        if (!m_output.Writer().WriteRecords(records.data(), records.size())) {
            std::lock_guard lock(m_mutex);
            Fail(m_output.DescribeFailure());
            return false;
        }
        if (reader.ChunkDone() && reader.ChunkRows() > running.rows - totals.rows) {
            running.rows = totals.rows + reader.ChunkRows();
            running.bytes = totals.bytes + reader.ChunkBytes();
            script.RowDone(running, reader.ChunkRows());
        }
    }
    return !reader.Stopped();
}

bool CDumpJobs::WriteEntries(CSpoolReader& reader, IDumpSink& script, const CDumpTotals& totals) {
    CTavrinColumnList line;
    std::string column, valueType;
    uint64_t tableRows = 0;
    CDumpTotals running = totals;
    std::string error;
    // The script's own failure ends the dump with its reason; a spool's end
    // too soon is the reason that stopped the dump.
    const auto scriptFailed = [&] {
        std::lock_guard lock(m_mutex);
        Fail(error);
        return false;
    };
    while (reader.More()) {
        uint8_t kind = 0;
        if (!reader.Get(kind)) return false;
        if (kind == 'L') {
            uint32_t size = 0;
            if (!reader.Get(size)) return false;
            const char* at = reader.Take(size);
            if (!at) return false;
            uint32_t count = 0;
            std::memcpy(&count, at, sizeof count);
            at += sizeof count;
            line.SetSize(static_cast<int>(count));
            for (uint32_t i = 0; i < count; ++i) {
                CTavrinColumnData& data = line[static_cast<int>(i)];
                int32_t nullFlag = 0;
                uint8_t hasData = 0;
                std::memcpy(&nullFlag, at, sizeof nullFlag);
                at += sizeof nullFlag;
                std::memcpy(&hasData, at, sizeof hasData);
                at += sizeof hasData;
                std::memcpy(&data.length, at, sizeof data.length);
                at += sizeof data.length;
                data.nullFlag = nullFlag;
                data.data = hasData ? const_cast<char*>(at) : nullptr;
                if (hasData) at += data.length + 1;
            }
            if (!script.Write(line, error)) return scriptFailed();
        } else if (kind == 'B') {
            uint32_t columnLength = 0;
            uint8_t typeLength = 0;
            uint64_t size = 0;
            if (!reader.Get(columnLength)) return false;
            column.resize(columnLength);
            if (!reader.Read(column.data(), columnLength) || !reader.Get(typeLength)) return false;
            valueType.resize(typeLength == 255 ? 0 : typeLength);
            if (!reader.Read(valueType.data(), valueType.size()) || !reader.Get(size)) return false;
            CSpoolValueStream stream(reader, size);
            if (!script.WriteBlob(column.c_str(), typeLength == 255 ? nullptr : valueType.c_str(),
                                  nullptr, &stream, size, error)) {
                return reader.Stopped() ? false : scriptFailed();
            }
        } else if (kind == 'R') {
            uint64_t bytes = 0;
            if (!reader.Get(bytes)) return false;
            running.rows = totals.rows + ++tableRows;
            running.bytes = totals.bytes + bytes;
            script.RowDone(running, tableRows);
        }
    }
    return !reader.Stopped();
}

bool CDumpJobs::Run(const std::vector<CDbSession1*>& sessions, IDumpSink& script,
                    CDumpTotals& totals, std::string& error) {
    std::vector<std::thread> threads;
    threads.reserve(sessions.size());
    for (CDbSession1* session : sessions) threads.emplace_back([this, session] { RunJob(*session); });
    bool written = true;
    for (size_t i = 0; written && i < m_tables.size(); ++i) written = WriteTable(i, script, totals);
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    // A job that still reads a table has no more use for it.
    if (!written) {
        for (CDbSession1* session : sessions) session->CancelStatement(1);
    }
    for (std::thread& thread : threads) thread.join();
    error = m_error;
    return written;
}

}  // namespace

bool DumpTablesInJobs(CDbSession1& session, const std::string& snapshot,
                      const CDumpOptions& options, unsigned jobs,
                      const std::vector<std::string>& tables, CScriptOutput& output, IDumpSink& script,
                      CDumpTotals& totals, const DumpTableFunction& dumpTable,
                      std::string& error) {
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, tables.size()));
    // The dump's own session is the first job; each other one joins its
    // snapshot, which it holds until the dump ends.
    std::vector<CDbConnection> connections(jobs > 0 ? jobs - 1 : 0);
    std::vector<CDbSession1*> sessions{&session};
    for (CDbConnection& connection : connections) {
        if (ConnectDatabase(options.db, options.passwordFile, connection, error) != EConnect::kConnected) {
            return false;
        }
        if (!connection.session->JoinDump(snapshot)) {
            error = Format(ToolText::kDumpReadFailed, {DisplayText(connection.session->GetLastError())});
            return false;
        }
        sessions.push_back(connection.session.Get());
    }
    CDumpJobs run(tables, options, dumpTable, output);
    if (!run.Run(sessions, script, totals, error)) return false;
    for (CDbConnection& connection : connections) {
        if (!connection.session->EndDump()) {
            error = Format(ToolText::kDumpReadFailed, {DisplayText(connection.session->GetLastError())});
            return false;
        }
    }
    return true;
}
