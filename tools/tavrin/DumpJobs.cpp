// dump --jobs (see DumpJobs.h).
//
// A spool is a queue of chunks, each an unlinked temporary file of up to
// kChunkBytes. The job fills a chunk through a buffer and hands it over
// when full (sealed); the writer reads the sealed chunks in order and
// closes each once read. Its content is a run of records, one for each call
// that the script's sink is to get:
//   'L' u32 size, then the line: u32 count, then per column i32 null flag,
//       u8 has data, u32 length, the bytes and a NUL (when it has data)
//   'B' u16 length, the column name, u8 length (255: none), the value's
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
#include "ToolText.h"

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
class CSpoolSink final : public IDumpSink {
public:
    CSpoolSink(CDumpJobs& jobs, size_t index) : m_jobs(jobs), m_index(index) {
        m_buffer.reserve(kBufferBytes);
    }

    void BeginTable(const std::string&) override {}
    bool Write(const CTavrinColumnList& line, std::string& error) override;
    bool WriteBlob(const char* column, const char* valueType, const void* data,
                   ISequentialStream* stream, uint64_t size, std::string& error) override;
    void RowDone(const CDumpTotals& totals, uint64_t) override {
        Put<uint8_t>('R');
        Put<uint64_t>(totals.bytes);
    }
    // Hands over what is buffered; false when the spool cannot take it.
    bool Flush(std::string& error);

private:
    template <class T>
    void Put(T value) {
        m_buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Writes out the buffer when it is full.
    bool Spill(std::string& error) { return m_buffer.size() < kBufferBytes || WriteBuffer(error); }
    bool WriteBuffer(std::string& error);
    bool Seal(std::string& error);

    CDumpJobs& m_jobs;
    size_t m_index;
    std::string m_buffer;
    CChunk m_chunk;  // being filled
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
// Lives on the stack: its references are not counted.
class CSpoolValueStream final : public ISequentialStream {
public:
    CSpoolValueStream(CSpoolReader& reader, uint64_t size) : m_reader(reader), m_left(size) {}
    virtual ~CSpoolValueStream() = default;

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
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        const tavrin::ULONG wanted = static_cast<tavrin::ULONG>(std::min<uint64_t>(count, m_left));
        if (read) *read = 0;
        if (!m_reader.Read(buffer, wanted)) return tavrin::E_FAIL;
        m_left -= wanted;
        if (read) *read = wanted;
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override { return tavrin::E_FAIL; }

private:
    CSpoolReader& m_reader;
    uint64_t m_left;
};

class CDumpJobs {
public:
    CDumpJobs(const std::vector<std::string>& tables, const CDumpOptions& options,
              const DumpTableFunction& dumpTable)
        : m_tables(tables), m_dumpTable(dumpTable), m_directory(SpoolDirectory(options.output)),
          m_spools(tables.size()) {}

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
    void ChunkSealed(size_t index, uint64_t size) {
        if (index != m_writing) m_waiting += size;
    }
    void ChunkRead(size_t index, uint64_t size) {
        if (index != m_writing) m_waiting -= size;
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
    // Makes the calls spooled for table index; false when the dump stops.
    bool WriteTable(size_t index, IDumpSink& script, CDumpTotals& totals);
    void Writing(size_t index);

    const std::vector<std::string>& m_tables;
    const DumpTableFunction& m_dumpTable;
    const std::string m_directory;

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
    Put<uint16_t>(static_cast<uint16_t>(columnLength));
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
        std::string name = m_jobs.Directory() + "/.tavrin-spool-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            error = Format(ToolText::kDumpSpoolFailed, {DisplayText(m_jobs.Directory()), std::strerror(errno)});
            return false;
        }
        ::unlink(name.c_str());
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
    return m_chunk.size < kChunkBytes || Seal(error);
}

bool CSpoolSink::Seal(std::string& error) {
    std::unique_lock lock(m_jobs.Lock());
    if (m_chunk.size > 0) {
        m_jobs.ChunkSealed(m_index, m_chunk.size);
        m_jobs.Spool(m_index).sealed.push_back(std::move(m_chunk));
        m_chunk = CChunk();
        m_jobs.Changed().notify_all();
    }
    m_jobs.Changed().wait(lock, [this] { return !m_jobs.MustWait(m_index); });
    if (m_jobs.StopAsked()) {
        error.clear();  // the reason is the one that stopped the dump
        return false;
    }
    return true;
}

bool CSpoolSink::Flush(std::string& error) { return WriteBuffer(error) && Seal(error); }

CSpoolReader::~CSpoolReader() {
    std::lock_guard lock(m_jobs.Lock());
    CSpool& spool = m_jobs.Spool(m_index);
    for (const CChunk& chunk : spool.sealed) m_jobs.ChunkRead(m_index, chunk.size);
    spool.sealed.clear();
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
        m_jobs.ChunkRead(m_index, m_chunk.size);
        m_jobs.Changed().notify_all();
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
        CSpoolSink sink(*this, index);
        CDumpTotals totals;
        std::string error;
        const bool dumped = m_dumpTable(session, sink, m_tables[index], totals, error) && sink.Flush(error);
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
            uint16_t columnLength = 0;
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
    if (reader.Stopped()) return false;
    std::lock_guard lock(m_mutex);
    totals.Add(m_spools[index].totals);
    return true;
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
                      const std::vector<std::string>& tables, IDumpSink& script,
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
    CDumpJobs run(tables, options, dumpTable);
    if (!run.Run(sessions, script, totals, error)) return false;
    for (CDbConnection& connection : connections) {
        if (!connection.session->EndDump()) {
            error = Format(ToolText::kDumpReadFailed, {DisplayText(connection.session->GetLastError())});
            return false;
        }
    }
    return true;
}
