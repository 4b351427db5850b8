#include "PgCursor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>

#include "PgDoubleText.h"
#include "PgSession.h"
#include "DbMessages.h"

namespace {

// Numbers the declared cursors of the whole process, so that two on one connection differ in name;
// atomic, so that this holds across threads too.
std::atomic<uint64_t> g_cursorNumber{0};

// A read-only stream over one long value: pieces of a table row's bytea,
// fetched by the row's address a block at a time, or rows of a cursor that
// cuts a compressed value into pieces, or bytes held whole.
class CPgValueStream final : public tavrin::CHeapStream {
public:
    static constexpr uint32_t kPieceBytes = 1024 * 1024;

    // pieceSql takes the piece's first byte (from 1) and length, then the
    // table's oid and the row's address. With cursorName, pieceSql is
    // instead the query of a cursor of that name that gives the value's
    // pieces of kPieceBytes in order, given the table's oid, the row's
    // address and the piece size.
    CPgValueStream(CPgSession* session, std::string pieceSql, std::string tableOid,
                   std::string rowAddress, uint64_t size, std::string cursorName = "")
        : m_session(session), m_pieceSql(std::move(pieceSql)), m_tableOid(std::move(tableOid)),
          m_rowAddress(std::move(rowAddress)), m_cursorName(std::move(cursorName)), m_size(size) {
        m_session->AddRef();
    }
    CPgValueStream(CPgSession* session, std::string bytes)
        : m_session(session), m_buffer(std::move(bytes)), m_size(m_buffer.size()),
          m_bufferStart(0) {
        m_session->AddRef();
    }


    // Delivers up to count bytes; S_OK with 0 bytes at the end.
    tavrin::HRESULT Read(void* buffer, tavrin::ULONG count, tavrin::ULONG* read) override {
        if (!buffer) return E_INVALIDARG;
        tavrin::ULONG done = 0;
        while (done < count && m_offset < m_size) {
            if (m_offset >= m_bufferStart + m_buffer.size() && !FetchPiece()) {
                if (read) *read = done;
                return tavrin::E_FAIL;
            }
            const size_t at = static_cast<size_t>(m_offset - m_bufferStart);
            const size_t n = std::min<size_t>(count - done, m_buffer.size() - at);
            std::memcpy(static_cast<char*>(buffer) + done, m_buffer.data() + at, n);
            done += static_cast<tavrin::ULONG>(n);
            m_offset += n;
        }
        if (read) *read = done;
        return S_OK;
    }
    tavrin::HRESULT Write(const void*, tavrin::ULONG, tavrin::ULONG*) override {
        m_session->SetLastError(DbMessage::kDbReadOnlyStream);
        return tavrin::E_FAIL;
    }

private:
    ~CPgValueStream() {
        if (m_declared && PQtransactionStatus(m_session->Connection()) == PQTRANS_INTRANS) {
            const std::string close = "CLOSE " + m_cursorName;
            CPgResult ignored(PQexec(m_session->Connection(), close.c_str()));
        }
        m_session->Release();
    }

    bool FetchPiece() {
        CPgResult piece;
        if (!m_cursorName.empty()) {
            if (!m_declared) {
                const std::string pieceBytes = std::to_string(kPieceBytes);
                const char* values[] = {m_tableOid.c_str(), m_rowAddress.c_str(),
                                        pieceBytes.c_str()};
                CPgResult declared(PQexecParams(m_session->Connection(), m_pieceSql.c_str(), 3,
                                                nullptr, values, nullptr, nullptr, 0));
                if (!PgResultOk(declared.get())) {
                    m_session->RecordError(declared.get());
                    return false;
                }
                m_declared = true;
            }
            const std::string fetch = "FETCH FORWARD 1 FROM " + m_cursorName;
            piece.reset(PQexecParams(m_session->Connection(), fetch.c_str(), 0, nullptr, nullptr,
                                     nullptr, nullptr, 1));
        } else {
            const std::string from = std::to_string(m_offset + 1);  // substring counts from 1
            const std::string length =
                std::to_string(std::min<uint64_t>(kPieceBytes, m_size - m_offset));
            const char* values[] = {from.c_str(), length.c_str(), m_tableOid.c_str(),
                                    m_rowAddress.c_str()};
            piece.reset(PQexecParams(m_session->Connection(), m_pieceSql.c_str(), 4, nullptr,
                                     values, nullptr, nullptr, 1));
        }
        if (!PgResultOk(piece.get())) {
            m_session->RecordError(piece.get());
            return false;
        }
        if (PQntuples(piece.get()) != 1 || PQgetisnull(piece.get(), 0, 0) ||
            PQgetlength(piece.get(), 0, 0) == 0) {
            // The row changed under us: it is not where the cursor saw it.
            m_session->SetLastError(DbMessage::kDbStreamShort);
            return false;
        }
        m_bufferStart = m_offset;
        m_buffer.assign(PQgetvalue(piece.get(), 0, 0),
                        static_cast<size_t>(PQgetlength(piece.get(), 0, 0)));
        return true;
    }

    CPgSession* m_session;  // one reference held
    std::string m_pieceSql;
    std::string m_tableOid;
    std::string m_rowAddress;
    std::string m_cursorName;  // empty when pieces are read by their place
    bool m_declared = false;   // ... the cursor is open
    std::string m_buffer;   // the piece fetched last, from m_bufferStart
    uint64_t m_size;
    uint64_t m_bufferStart = 0;
    uint64_t m_offset = 0;
};

// Whether a real's text is integral ("-12"), so that it reads back as an
// integer unless ".0" follows it.
bool IsIntegralText(const char* text, size_t length) {
    return std::all_of(text, text + length, [](char byte) { return byte == '-' || (byte >= '0' && byte <= '9'); });
}

// Marks the text columns of table t (read from from) that hold a value
// too large to hold whole (over kWholeBytes) to be read in pieces, as long
// columns are. The pieces are the stored bytes, so only where the client's
// encoding is the server's; and only a table with a TOAST table that holds
// something has such values (their lengths are read without the values).
int MarkLargeTextColumns(CPgSession* session, CPgTable& t, const std::string& from) {
    PGconn* connection = session->Connection();
    const char* serverEncoding = PQparameterStatus(connection, "server_encoding");
    if (!t.isOrdinary || !serverEncoding || pg_char_to_encoding(serverEncoding) != PQclientEncoding(connection))
        return 1;
    std::string probe;
    for (const CPgColumn& column : t.columns) {
        if (column.typeName != "text" && column.typeName != "character varying") continue;
        probe += std::string(probe.empty() ? "" : ", ") + "coalesce(max(octet_length(" + column.quotedName +
                 ")), 0) > " + std::to_string(CPgCursor::kWholeBytes);
    }
    if (probe.empty()) return 1;
    CPgResult toast = session->Query(
        "SELECT c.reltoastrelid <> 0 AND pg_relation_size(c.reltoastrelid) > 0 FROM pg_class c "
        "WHERE c.oid = $1::regclass",
        {t.quotedName.c_str()});
    if (!toast) return 0;
    if (PQgetvalue(toast.get(), 0, 0)[0] != 't') return 1;
    const std::string sql = "SELECT " + probe + " FROM " + from;
    CPgResult large = session->Query(sql.c_str(), {});
    if (!large) return 0;
    int field = 0;
    for (CPgColumn& column : t.columns) {
        if (column.typeName != "text" && column.typeName != "character varying") continue;
        if (PQgetvalue(large.get(), 0, field++)[0] == 't') column.isLong = column.isTextInPieces = true;
    }
    return 1;
}

// How a column's values come in COPY's binary form, for the types whose
// text the client makes exactly as the server would: integers in decimal,
// booleans as t and f, text as its bytes, doubles where the server writes
// them in their shortest form. A real otherwise is asked for as its text
// (its own output, which casting to text uses).
enum EBinaryForm : uint8_t {
    kBinaryInt2, kBinaryInt4, kBinaryInt8, kBinaryBool, kBinaryText, kBinaryDouble, kBinaryRealText
};

bool BinaryFormOf(const std::string& typeName, EBinaryForm& form) {
    static const std::pair<const char*, EBinaryForm> kForms[] = {
        {"smallint", kBinaryInt2}, {"integer", kBinaryInt4}, {"bigint", kBinaryInt8},
        {"boolean", kBinaryBool},  {"text", kBinaryText},    {"character varying", kBinaryText},
        {"bpchar", kBinaryText},   {"double precision", kBinaryDouble}, {"real", kBinaryRealText}};
    for (const auto& [name, candidate] : kForms) {
        if (typeName != name) continue;
        form = candidate;
        return true;
    }
    return false;
}

uint16_t LoadBigEndian16(const char* bytes) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]));
}

uint32_t LoadBigEndian32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

uint64_t LoadBigEndian64(const char* bytes) {
    return static_cast<uint64_t>(LoadBigEndian32(bytes)) << 32 | LoadBigEndian32(bytes + 4);
}

// The byte that a COPY text escape "\\e" stands for.
char CopyEscaped(char e) {
    return e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'b' ? '\b'
         : e == 'f' ? '\f' : e == 'v' ? '\v' : e;
}

}  // namespace

int CPgCursor::Open(CPgSession* session, const char* table, CDbCursor1** cursor) {
    CPgTable description;
    std::string error;
    if (!PgLoadTable(session->Connection(), table, description, error)) {
        session->SetLastError(error);
        return 0;
    }
    // A generated column's values are the database's to compute: a dump
    // leaves them out, and a load could not store them.
    std::vector<CPgColumn> columns;
    for (CPgColumn& column : description.columns) {
        if (!column.isGenerated) columns.push_back(std::move(column));
    }
    description.columns = std::move(columns);
    description.keyOrdinals.clear();
    for (uint32_t i = 0; i < description.columns.size(); ++i) {
        if (description.columns[i].keyPosition > 0) description.keyOrdinals.push_back(i);
    }
    std::sort(description.keyOrdinals.begin(), description.keyOrdinals.end(), [&](uint32_t a, uint32_t b) {
        return description.columns[a].keyPosition < description.columns[b].keyPosition;
    });
    // A table's own rows: those of the tables that inherit from it are theirs.
    const std::string from = (description.isOrdinary ? "ONLY " : "") + description.quotedName;
    if (!MarkLargeTextColumns(session, description, from)) return 0;
    CPgCursor* opened = new CPgCursor(session, std::move(description));
    const CPgTable& t = opened->m_table;
    opened->m_rowValues.resize(t.columns.size());
    opened->m_realTexts.resize(t.columns.size());
    bool anyLong = false;
    for (const CPgColumn& column : t.columns) anyLong = anyLong || column.isLong;
    opened->m_piecewise = anyLong && t.isTable;
    opened->m_streaming = !anyLong;
    if (anyLong && !t.isTable) opened->m_fetchRows = kFetchRowsWithValues;

    // The binary form spares the server its text of numbers and both sides
    // the escapes.
    if (opened->m_streaming && !opened->ChooseBinaryForms()) {
        opened->m_streaming = false;
        opened->Release();
        return 0;
    }
    const bool binary = !opened->m_binaryForms.empty();
    std::string select;
    for (uint32_t i = 0; i < t.columns.size(); ++i) {
        const CPgColumn& column = t.columns[i];
        if (!select.empty()) select += ", ";
        select += column.isLong && opened->m_piecewise ? "octet_length(" + column.quotedName + ")"
                  : binary && opened->m_binaryForms[i] == kBinaryRealText ? column.quotedName + "::text"
                                                                            : column.quotedName;
    }
    if (opened->m_piecewise) select += std::string(select.empty() ? "" : ", ") + "tableoid, ctid";
    std::string order;
    for (const uint32_t key : t.keyOrdinals) {
        order += order.empty() ? " ORDER BY " : ", ";
        order += t.columns[key].quotedName;
    }
    if (opened->m_streaming) {
        const std::string copy = "COPY (SELECT " + select + " FROM " + from + order + ") TO STDOUT" +
                                 (binary ? " (FORMAT binary)" : "");
        CPgResult started(PQexec(session->Connection(), copy.c_str()));
        if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
            session->RecordError(started.get());
            opened->m_streaming = false;
            opened->Release();
            return 0;
        }
        opened->m_encoding = PgAsciiEmbeddingEncoding(session->Connection());
        opened->m_stops['\t'] = opened->m_stops['\\'] = true;
        for (int byte = 0x80; byte < 0x100 && opened->m_encoding >= 0; ++byte) opened->m_stops[byte] = true;
        session->SetStreamingCursor(opened);
        *cursor = opened;
        return 1;
    }
    opened->m_name = "tavrin_cursor_" + std::to_string(++g_cursorNumber);
    const std::string sql = "DECLARE " + opened->m_name + " NO SCROLL CURSOR FOR SELECT " +
                            select + " FROM " + from + order;
    opened->m_readTransaction = session->BeginReadTransaction();
    if (!opened->m_readTransaction || !session->Run(sql.c_str())) {
        opened->Release();
        return 0;
    }
    opened->m_declared = true;
    *cursor = opened;
    return 1;
}

CPgCursor::CPgCursor(CPgSession* session, CPgTable table)
    : m_session(session), m_table(std::move(table)) {
    m_session->AddRef();
}

// The order matters: a running COPY must be drained before another command can be sent, CLOSE
// needs its transaction still open, and the session goes last because the earlier steps use it.
// CLOSE is left out in a failed transaction, which would refuse it, and after one has ended, which
// took the cursor along.
CPgCursor::~CPgCursor() {
    Abandon();
    m_rows.reset();
    if (m_declared && PQtransactionStatus(m_session->Connection()) == PQTRANS_INTRANS) {
        const std::string close = "CLOSE " + m_name;
        CPgResult ignored(PQexec(m_session->Connection(), close.c_str()));
    }
    if (m_readTransaction) m_session->EndReadTransaction();
    m_session->Release();
}

int CPgCursor::CheckIndex(uint32_t index) {
    if (index < m_table.columns.size()) return 1;
    m_session->SetLastError(DbMessage::kDbUnknownColumn + std::to_string(index));
    return 0;
}

int CPgCursor::CheckRow() {
    if (m_hasRow) return 1;
    if (m_rows && m_current >= 0 && m_current < PQntuples(m_rows.get())) return 1;
    m_session->SetLastError(DbMessage::kDbNoCurrentRow);
    return 0;
}

int CPgCursor::GetColumnCount(uint32_t& count) {
    count = static_cast<uint32_t>(m_table.columns.size());
    return 1;
}

int CPgCursor::GetColumnNameAt(uint32_t index, std::string& name) {
    if (!CheckIndex(index)) return 0;
    name = m_table.columns[index].name;
    return 1;
}

int CPgCursor::IsLongColumnAt(uint32_t index, int& isLong) {
    if (!CheckIndex(index)) return 0;
    isLong = m_table.columns[index].isLong ? 1 : 0;
    return 1;
}

// Ends a COPY early so that the connection can take commands again. When rows were still due,
// m_abandoned makes a later Next fail, where it would otherwise seem that the rows had ended.
void CPgCursor::Abandon() {
    if (!m_streaming) return;
    m_streaming = false;
    m_abandoned = !m_done;
    m_hasRow = false;
    m_session->SetStreamingCursor(nullptr);
    PGconn* connection = m_session->Connection();
    if (!m_done) {
        // The cancel spares the server from sending the rest of the rows, but those under way must
        // still be read, and the COPY's results after them, before libpq accepts a new command.
        // The error that the cancel causes is dropped with them.
        if (PGcancel* cancel = PQgetCancel(connection)) {
            char ignored[256];
            PQcancel(cancel, ignored, sizeof ignored);
            PQfreeCancel(cancel);
        }
        char* row = nullptr;
        while (PQgetCopyData(connection, &row, 0) > 0) PQfreemem(row);
    }
    while (PGresult* raw = PQgetResult(connection)) PQclear(raw);
}

bool CPgCursor::DecodeRow(char* row, int length) {
    const size_t count = m_table.columns.size();
    char* p = row;
    char* end = row + length;
    if (end > p && end[-1] == '\n') --end;
    for (size_t field = 0; field < count; ++field) {
        CDbRowValue& value = m_rowValues[field];
        char* terminator = nullptr;
        if (end - p >= 2 && p[0] == '\\' && p[1] == 'N' && (end - p == 2 || p[2] == '\t')) {
            value = CDbRowValue{nullptr, 0, 1};
            p += 2;
        } else {
            char* const start = p;
            // The run of bytes that came as they are: most often the value.
            while (p < end && !m_stops[static_cast<unsigned char>(*p)]) ++p;
            // Escapes only shorten a value, so it is decoded where it stands.
            char* out = p;
            while (p < end && *p != '\t') {
                if (*p != '\\') {
                    // A multi-byte character goes whole, whatever bytes it holds.
                    const size_t n = std::min<size_t>(std::max(1, PQmblen(p, m_encoding)), end - p);
                    std::memmove(out, p, n);
                    out += n;
                    p += n;
                } else if (p + 1 < end) {
                    *out++ = CopyEscaped(p[1]);
                    p += 2;
                } else {
                    *out++ = *p++;
                }
                char* const run = p;
                while (p < end && !m_stops[static_cast<unsigned char>(*p)]) ++p;
                std::memmove(out, run, static_cast<size_t>(p - run));
                out += p - run;
            }
            value = CDbRowValue{start, static_cast<uint32_t>(out - start), 0};
            terminator = out;
        }
        if (field + 1 < count) {
            if (p == end || *p != '\t') return false;
            ++p;
        }
        if (terminator) {
            *terminator = '\0';  // over the tab, the line's end or a byte decoded away
            if (m_table.columns[field].isReal) ViewRealText(static_cast<uint32_t>(field), value);
        }
    }
    return p == end;
}

void CPgCursor::ViewRealText(uint32_t index, CDbRowValue& value) {
    if (!IsIntegralText(value.data, value.length)) return;
    std::string& text = m_realTexts[index];
    text.assign(value.data, value.length);
    text += ".0";
    value.data = text.c_str();
    value.length = static_cast<uint32_t>(text.size());
}

int CPgCursor::ChooseBinaryForms() {
    std::vector<EBinaryForm> forms(m_table.columns.size());
    bool doubles = false;
    for (size_t i = 0; i < forms.size(); ++i) {
        if (!BinaryFormOf(m_table.columns[i].typeName, forms[i])) return 1;
        doubles = doubles || forms[i] == kBinaryDouble;
    }
    if (doubles) {
        // Servers before 12 write no shortest form, whatever the setting.
        bool shortest = PQserverVersion(m_session->Connection()) >= 120000;
        if (shortest) {
            CPgResult setting = m_session->Query("SELECT current_setting('extra_float_digits')::int > 0", {});
            if (!setting) return 0;
            shortest = PQgetvalue(setting.get(), 0, 0)[0] == 't';
        }
        if (!shortest) std::replace(forms.begin(), forms.end(), kBinaryDouble, kBinaryRealText);
    }
    m_binaryForms.assign(forms.begin(), forms.end());
    m_numberTexts.resize(forms.size());
    return 1;
}

void CPgCursor::ViewNumberText(uint32_t index, char* end, CDbRowValue& value) {
    char* const text = m_numberTexts[index].data();
    *end = '\0';
    value = CDbRowValue{text, static_cast<uint32_t>(end - text), 0};
}

CPgCursor::ERowRead CPgCursor::DecodeBinaryRow(char* row, int length) {
    char* p = row;
    char* const end = row + length;
    if (!m_headerRead) {
        // The signature, 32 bits of flags, and a header extension after its
        // 32-bit length.
        static constexpr char kSignature[] = "PGCOPY\n\377\r\n";  // and its NUL: 11 bytes
        constexpr size_t kHeaderSize = sizeof kSignature + 8;
        if (static_cast<size_t>(length) < kHeaderSize || std::memcmp(p, kSignature, sizeof kSignature) != 0)
            return kRowBad;
        const uint32_t extension = LoadBigEndian32(p + sizeof kSignature + 4);
        if (extension > length - kHeaderSize) return kRowBad;
        p += kHeaderSize + extension;
        m_headerRead = true;
        if (p == end) return kNoRow;
    }
    if (end - p < 2) return kRowBad;
    const int fields = static_cast<int16_t>(LoadBigEndian16(p));
    p += 2;
    if (fields == -1) return p == end ? kNoRow : kRowBad;  // the trailer
    const size_t count = m_table.columns.size();
    if (fields < 0 || static_cast<size_t>(fields) != count) return kRowBad;
    char* terminator = nullptr;  // the byte after the text value before
    for (uint32_t i = 0; i < count; ++i) {
        if (end - p < 4) return kRowBad;
        const int32_t size = static_cast<int32_t>(LoadBigEndian32(p));
        if (terminator) *terminator = '\0';  // over this length, read already
        terminator = nullptr;
        p += 4;
        CDbRowValue& value = m_rowValues[i];
        if (size == -1) {
            value = CDbRowValue{nullptr, 0, 1};
            continue;
        }
        if (size < 0 || size > end - p) return kRowBad;
        const char* const data = p;
        p += size;
        char* const text = m_numberTexts[i].data();
        char* const limit = text + kPgDoubleTextSize;
        switch (m_binaryForms[i]) {
            case kBinaryText:
                value = CDbRowValue{data, static_cast<uint32_t>(size), 0};
                terminator = p;
                break;
            case kBinaryBool:
                if (size != 1) return kRowBad;
                value = CDbRowValue{data[0] ? "t" : "f", 1, 0};
                break;
            case kBinaryInt2:
                if (size != 2) return kRowBad;
                ViewNumberText(i, std::to_chars(text, limit, static_cast<int16_t>(LoadBigEndian16(data))).ptr, value);
                break;
            case kBinaryInt4:
                if (size != 4) return kRowBad;
                ViewNumberText(i, std::to_chars(text, limit, static_cast<int32_t>(LoadBigEndian32(data))).ptr, value);
                break;
            case kBinaryInt8:
                if (size != 8) return kRowBad;
                ViewNumberText(i, std::to_chars(text, limit, static_cast<int64_t>(LoadBigEndian64(data))).ptr, value);
                break;
            case kBinaryDouble:
                if (size != 8) return kRowBad;
                ViewNumberText(i, PgDoubleText(std::bit_cast<double>(LoadBigEndian64(data)), text), value);
                ViewRealText(i, value);
                break;
            case kBinaryRealText:
                value = CDbRowValue{data, static_cast<uint32_t>(size), 0};
                terminator = p;
                ViewRealText(i, value);
                break;
        }
    }
    if (p != end) return kRowBad;
    if (terminator) *terminator = '\0';  // the NUL that follows every row libpq gives
    return kRowRead;
}

int CPgCursor::NextStreamed(int& hasRow) {
    m_hasRow = false;
    if (m_done) return 1;
    if (m_abandoned || !m_streaming) {
        m_session->SetLastError(DbMessage::kDbCursorAbandoned);
        return 0;
    }
    PGconn* connection = m_session->Connection();
    char* row = nullptr;
    int length = 0;
    for (;;) {
        length = PQgetCopyData(connection, &row, 0);
        m_copyRow.reset(row);
        if (length <= 0) break;
        const ERowRead read = !m_binaryForms.empty() ? DecodeBinaryRow(row, length)
                              : DecodeRow(row, length) ? kRowRead : kRowBad;
        if (read == kNoRow) continue;
        if (read == kRowBad) {
            m_session->SetLastError(DbMessage::kDbCursorAbandoned);
            Abandon();
            return 0;
        }
        m_hasRow = true;
        hasRow = 1;
        return 1;
    }
    // The end of the rows, or a failure: the COPY's own result says which.
    m_done = true;
    int ok = length == -1;
    if (!ok) m_session->RecordError(nullptr);
    while (PGresult* raw = PQgetResult(connection)) {
        CPgResult result(raw);
        if (ok && !PgResultOk(raw)) ok = m_session->RecordError(raw);
    }
    m_streaming = false;
    m_session->SetStreamingCursor(nullptr);
    return ok;
}

int CPgCursor::Next(int& hasRow) {
    hasRow = 0;
    // A streamed cursor has no name, which tells a finished COPY from a finished declared cursor.
    if (m_streaming || m_abandoned || (m_done && m_name.empty())) return NextStreamed(hasRow);
    if (m_rows && m_current + 1 < PQntuples(m_rows.get())) {
        ++m_current;
        hasRow = 1;
        return 1;
    }
    // The used batch is freed before the next is fetched, so that two are not held at once, and
    // CheckRow finds no row after the end.
    m_rows.reset();
    m_current = -1;
    if (m_done) return 1;
    const std::string fetch = "FETCH FORWARD " + std::to_string(m_fetchRows) + " FROM " + m_name;
    CPgResult rows(PQexec(m_session->Connection(), fetch.c_str()));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) return m_session->RecordError(rows.get());
    const int count = PQntuples(rows.get());
    // A short batch is the last one. When the rows fill the last batch exactly, one more FETCH
    // returns none and ends the cursor here too.
    if (count < m_fetchRows) m_done = true;
    if (count == 0) return 1;
    m_rows = std::move(rows);
    m_current = 0;
    hasRow = 1;
    return 1;
}

int CPgCursor::GetValueAt(uint32_t index, std::string& value, int& nullFlag) {
    if (!CheckIndex(index)) return 0;
    const CPgColumn& column = m_table.columns[index];
    if (column.isLong) {
        m_session->SetLastError(DbMessage::kDbLongColumnValue + column.name);
        return 0;
    }
    if (!CheckRow()) return 0;
    if (!m_hasRow) ViewFetchedValue(index);
    const CDbRowValue& view = m_rowValues[index];
    nullFlag = view.nullFlag;
    value.assign(view.data ? view.data : "", view.length);
    return 1;
}

void CPgCursor::ViewFetchedValue(uint32_t index) {
    const PGresult* rows = m_rows.get();
    const int field = static_cast<int>(index);
    CDbRowValue& value = m_rowValues[index];
    if (m_table.columns[index].isLong || PQgetisnull(rows, m_current, field)) {
        value = CDbRowValue{nullptr, 0, 1};
        return;
    }
    value = CDbRowValue{PQgetvalue(rows, m_current, field),
                        static_cast<uint32_t>(PQgetlength(rows, m_current, field)), 0};
    if (m_table.columns[index].isReal) ViewRealText(index, value);
}

int CPgCursor::GetRowValues(const CDbRowValue*& values, const CDbValueKind*& kinds) {
    if (!CheckRow()) return 0;
    if (!m_hasRow) {
        for (uint32_t i = 0; i < m_table.columns.size(); ++i) ViewFetchedValue(i);
    }
    values = m_rowValues.data();
    kinds = nullptr;
    return 1;
}

int CPgCursor::IsCompressed(const CPgColumn& column, const std::string& tableOid,
                           const std::string& rowAddress, bool& compressed) {
    compressed = true;
    if (PQserverVersion(m_session->Connection()) < 140000) return 1;
    const std::string sql = "SELECT pg_column_compression(" + column.quotedName +
                            ") IS NOT NULL FROM " + m_table.quotedName +
                            " WHERE tableoid = $1::oid AND ctid = $2::tid";
    CPgResult found = m_session->Query(sql.c_str(), {tableOid.c_str(), rowAddress.c_str()});
    if (!found) return 0;
    compressed = PQntuples(found.get()) == 1 && PQgetvalue(found.get(), 0, 0)[0] == 't';
    return 1;
}

int CPgCursor::OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) {
    if (!CheckIndex(index)) return 0;
    const CPgColumn& column = m_table.columns[index];
    if (!column.isLong) {
        m_session->SetLastError(DbMessage::kDbNoLongValue + column.name);
        return 0;
    }
    if (!CheckRow()) return 0;
    *stream = nullptr;
    size = 0;
    const int field = static_cast<int>(index);
    if (PQgetisnull(m_rows.get(), m_current, field)) return 1;
    if (m_piecewise) {
        size = std::strtoull(PQgetvalue(m_rows.get(), m_current, field), nullptr, 10);
        const int columns = static_cast<int>(m_table.columns.size());
        const std::string tableOid = PQgetvalue(m_rows.get(), m_current, columns);
        const std::string rowAddress = PQgetvalue(m_rows.get(), m_current, columns + 1);
        const std::string where = " WHERE tableoid = $3::oid AND ctid = $4::tid";
        std::string pieceSql = "SELECT substring(" + column.quotedName +
                               " FROM $1::int4 FOR $2::int4) FROM " + m_table.quotedName + where;
        std::string cursorName;
        if (column.isTextInPieces) {
            // Text has no byte substring: the value's bytes, made once in
            // the server's memory, handed out piece after piece.
            cursorName = "tavrin_value_" + std::to_string(++g_cursorNumber);
            pieceSql = "DECLARE " + cursorName +
                       " NO SCROLL CURSOR FOR SELECT substring(x.v FROM g FOR $3::int4) "
                       "FROM (SELECT textsend(" + column.quotedName + ") AS v FROM " + m_table.quotedName +
                       " WHERE tableoid = $1::oid AND ctid = $2::tid OFFSET 0) x, "
                       "LATERAL generate_series(1, octet_length(x.v), $3::int4) g";
        } else if (size > kWholeBytes) {
            // A piece of a compressed value is found by decompressing it
            // from its start, so that reading a large one piece by piece
            // would take time that grows with the square of its size. Such a
            // value is decompressed once, in the server's memory, by a
            // cursor that hands it out piece after piece: nothing is
            // written, so that a read-only session can read it.
            bool compressed = false;
            if (!IsCompressed(column, tableOid, rowAddress, compressed)) return 0;
            if (compressed) {
                cursorName = "tavrin_value_" + std::to_string(++g_cursorNumber);
                pieceSql = "DECLARE " + cursorName +
                           " NO SCROLL CURSOR FOR SELECT substring(x.v FROM g FOR $3::int4) "
                           "FROM (SELECT " + column.quotedName + " || ''::bytea AS v FROM " +
                           m_table.quotedName +
                           " WHERE tableoid = $1::oid AND ctid = $2::tid OFFSET 0) x, "
                           "LATERAL generate_series(1, octet_length(x.v), $3::int4) g";
            }
        }
        *stream = new CPgValueStream(m_session, pieceSql, tableOid, rowAddress, size, cursorName);
        return 1;
    }
    // A view's value came whole with its row, in bytea's text form.
    size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(m_rows.get(), m_current, field)),
        &length);
    if (!bytes) {
        m_session->SetLastError("out of memory");
        return 0;
    }
    std::string value(reinterpret_cast<const char*>(bytes), length);
    PQfreemem(bytes);
    size = value.size();
    *stream = new CPgValueStream(m_session, std::move(value));
    return 1;
}
