#include "PgRowset.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "DbStreamPull.h"
#include "PgSession.h"
#include "DbMessages.h"

namespace {

// The staging table of a streamed row, one per connection.
constexpr char kStage[] = "pg_temp.tavrin_stage";

}  // namespace

int CPgRowset::Open(CPgSession* session, const char* table, CDbRowset1** rowset) {
    const CPgTable* description = session->DescribeTable(table);
    if (!description) return 0;
    *rowset = new CPgRowset(session, *description);
    return 1;
}

namespace {

std::vector<CDbBufferColumn> BufferColumns(const CPgTable& table) {
    std::vector<CDbBufferColumn> columns;
    for (const CPgColumn& column : table.columns) columns.push_back({column.name, column.isLong});
    return columns;
}

}  // namespace

// Bytes given for a bytea column are its value itself, not its text form.
CPgRowset::CPgRowset(CPgSession* session, CPgTable table)
    : CDbRowBuffer(BufferColumns(table), table.keyOrdinals, true),
      m_session(session),
      m_table(std::move(table)),
      m_encoding(PgAsciiEmbeddingEncoding(session->Connection())) {
    m_session->AddRef();
}

void CPgRowset::SetLastError(std::string text) { m_session->SetLastError(std::move(text)); }

CPgRowset::~CPgRowset() {
    ClearRow();
    // Rows acknowledged by CommitRow are kept even without Finish: now, or
    // at the session's next commit point when they were left pending.
    if (!m_leftPending) m_session->CommitBatch();
    m_session->Release();
}

int CPgRowset::CommitRow() {
    const bool insert = TakeInsert();
    const int stored = Store(insert);
    ClearRow();
    return stored;
}

int CPgRowset::Finish() { return m_session->CommitBatch(); }

int CPgRowset::GetFailedRowTag(uint64_t& tag) { return m_session->FailedRowTag(tag); }

int CPgRowset::Store(bool insert) {
    // Refusals before anything is sent leave no row and a usable session;
    // the row is the first not stored.
    const auto refuse = [&](int checked) {
        if (!checked) m_session->RowRefused(m_tag);
        return checked;
    };
    if (!insert && !CheckUpdateKey()) return refuse(0);
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        if (Cell(i).stream.Get() && Cell(i).size > kPgMaxFieldBytes) {
            m_session->SetLastError(DbMessage::kDbValueTooBig + m_table.columns[i].name);
            return refuse(0);
        }
    }
    bool streamed = false;
    if (!ReadInlineValues(kInlineLongBytes, streamed)) return refuse(0);
    if (insert && AnySet() && !streamed) {
        CCopyTarget& target = Target();
        if (target.binary && BinaryLine(target.fields))
            return m_session->CopyRow(target.binarySql, true, m_line, m_tag);
        // Rows of this shape go as text from now on: a switch of form ends
        // the COPY in progress.
        target.binary = false;
        TextLine();
        return m_session->CopyRow(target.textSql, false, m_line, m_tag);
    }
    if (!m_session->BeginRowStatements(m_tag)) return 0;
    int stored;
    if (streamed)
        stored = insert && CopiesBinary() ? CopyBinary() : Staged(insert);
    else
        stored = insert ? InsertDefaults() : Update();
    return m_session->EndRowStatements(stored != 0, m_tag);
}

CPgRowset::CCopyTarget& CPgRowset::Target() {
    const auto cached = m_targets.find(SetColumns());
    if (cached != m_targets.end()) return cached->second;
    CCopyTarget target;
    std::string names;
    target.binary = true;
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        if (!Cell(i).set) continue;
        if (!names.empty()) names += ", ";
        names += m_table.columns[i].quotedName;
        target.binary = target.binary && m_table.columns[i].copyForm != EPgCopyForm::kParsed;
        ++target.fields;
    }
    target.textSql = "COPY " + m_table.quotedName + " (" + names + ") FROM STDIN";
    target.binarySql = target.textSql + " (FORMAT binary)";
    return m_targets.emplace(SetColumns(), std::move(target)).first->second;
}

void CPgRowset::TextLine() {
    m_line.clear();
    bool first = true;
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        const CCell& cell = Cell(i);
        if (!cell.set) continue;
        if (!first) m_line += '\t';
        first = false;
        if (cell.null)
            m_line += "\\N";
        else if (cell.longValue)
            PgAppendCopyBytea(m_line, cell.bytes);
        else
            PgAppendCopyText(m_line, cell.bytes, m_encoding);
    }
    m_line += '\n';
}

bool CPgRowset::BinaryLine(uint16_t fields) {
    m_line.clear();
    PgAppendInt16(m_line, fields);
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        const CCell& cell = Cell(i);
        if (!cell.set) continue;
        if (cell.null) {
            PgAppendInt32(m_line, 0xFFFFFFFFu);
        } else if (!PgAppendCopyBinaryField(m_line, m_table.columns[i].copyForm, cell.bytes)) {
            return false;
        }
    }
    return true;
}

int CPgRowset::InsertDefaults() {
    const std::string sql = "INSERT INTO " + m_table.quotedName + " DEFAULT VALUES";
    return m_session->Run(sql.c_str());
}

int CPgRowset::Update() {
    std::string assignments;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    const auto parameter = [&](uint32_t ordinal) -> int {
        const CCell& cell = Cell(ordinal);
        // Text parameters end at their first NUL: a value that holds one
        // cannot go as text.
        if (!cell.null && !cell.longValue && cell.bytes.find('\0') != std::string::npos) {
            m_session->SetLastError(DbMessage::kDbValueHasNul + m_table.columns[ordinal].name);
            return 0;
        }
        values.push_back(cell.null ? nullptr : cell.bytes.c_str());
        lengths.push_back(static_cast<int>(cell.bytes.size()));
        formats.push_back(cell.longValue ? 1 : 0);
        return 1;
    };
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        if (!Cell(i).set || m_table.columns[i].keyPosition > 0) continue;
        if (!parameter(i)) return 0;
        if (!assignments.empty()) assignments += ", ";
        assignments += m_table.columns[i].quotedName + " = $" + std::to_string(values.size());
    }
    if (assignments.empty()) {
        // Only the key is set: nothing changes, but the row must exist.
        const std::string& key = m_table.columns[m_table.keyOrdinals.front()].quotedName;
        assignments = key + " = " + key;
    }
    std::string condition;
    for (const uint32_t key : m_table.keyOrdinals) {
        if (!parameter(key)) return 0;
        if (!condition.empty()) condition += " AND ";
        condition += m_table.columns[key].quotedName + " = $" + std::to_string(values.size());
    }
    const std::string sql =
        "UPDATE " + m_table.quotedName + " SET " + assignments + " WHERE " + condition;
    CPgResult result(PQexecParams(m_session->Connection(), sql.c_str(),
                                  static_cast<int>(values.size()), nullptr, values.data(),
                                  lengths.data(), formats.data(), 0));
    if (!PgResultOk(result.get())) return m_session->RecordError(result.get());
    if (std::strcmp(PQcmdTuples(result.get()), "0") == 0) {
        m_session->SetLastError(DbMessage::kDbNoRowMatched);
        return 0;
    }
    return 1;
}

int CPgRowset::Staged(bool insert) {
    // The staging table holds the set columns as text (long ones as bytea),
    // named c<ordinal>; the statement that moves the row converts them.
    std::string definition;
    std::string names;
    std::string selected;
    std::string assignments;
    std::string condition;
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        if (!Cell(i).set) continue;
        const CPgColumn& column = m_table.columns[i];
        const std::string stage = "c" + std::to_string(i);
        const std::string converted = "s." + stage + "::" + column.typeName;
        if (!definition.empty()) {
            definition += ", ";
            names += ", ";
            selected += ", ";
        }
        definition += stage + (column.isLong ? " bytea" : " text");
        names += column.quotedName;
        selected += converted;
        if (column.keyPosition > 0) {
            condition += (condition.empty() ? "" : " AND ") + std::string("d.") +
                         column.quotedName + " = " + converted;
        } else {
            assignments += (assignments.empty() ? "" : ", ") + column.quotedName + " = " +
                           converted;
        }
    }
    const std::string create = std::string("DROP TABLE IF EXISTS ") + kStage +
                               "; CREATE TEMP TABLE tavrin_stage (" + definition + ")";
    if (!m_session->Run(create.c_str())) return 0;
    const std::string copy = std::string("COPY ") + kStage + " FROM STDIN (FORMAT binary)";
    CPgResult started(PQexec(m_session->Connection(), copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) return m_session->RecordError(started.get());
    // The stage's columns are text and bytea: each value goes as it is.
    std::vector<std::string_view> fields(ColumnCount());
    for (uint32_t i = 0; i < ColumnCount(); ++i) fields[i] = Cell(i).bytes;
    if (!SendBinaryRow(fields)) return 0;

    std::string move;
    if (insert) {
        move = "INSERT INTO " + m_table.quotedName + " (" + names + ") SELECT " + selected +
               " FROM " + kStage + " s";
    } else {
        move = "UPDATE " + m_table.quotedName + " d SET " + assignments + " FROM " + kStage +
               " s WHERE " + condition;
    }
    CPgResult moved(PQexec(m_session->Connection(), move.c_str()));
    if (!PgResultOk(moved.get())) return m_session->RecordError(moved.get());
    if (!insert && std::strcmp(PQcmdTuples(moved.get()), "0") == 0) {
        m_session->SetLastError(DbMessage::kDbNoRowMatched);
        return 0;
    }
    const std::string drop = std::string("DROP TABLE ") + kStage;
    return m_session->Run(drop.c_str());
}

bool CPgRowset::CopiesBinary() const {
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        const CCell& cell = Cell(i);
        if (!cell.set) continue;
        const CPgColumn& column = m_table.columns[i];
        // A long text is converted from its text by the staged path.
        if (!column.hasBinaryForm || (cell.stream.Get() && !column.isLong)) return false;
    }
    return true;
}

int CPgRowset::CopyBinary() {
    // The values that are text, cast to their columns' types (without
    // modifiers, as the staged path casts them) in one query whose result
    // comes in binary; the column's own modifier then checks each value as
    // it receives it, as it checks text input.
    std::string select;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<uint32_t> converted;
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        const CCell& cell = Cell(i);
        if (!cell.set || cell.null || cell.stream.Get() || cell.longValue) continue;
        // Text parameters end at their first NUL: a value that holds one
        // cannot go as text.
        if (cell.bytes.find('\0') != std::string::npos) {
            m_session->SetLastError(DbMessage::kDbValueHasNul + m_table.columns[i].name);
            return 0;
        }
        values.push_back(cell.bytes.c_str());
        lengths.push_back(static_cast<int>(cell.bytes.size()));
        converted.push_back(i);
        select += (select.empty() ? "SELECT $" : ", $") + std::to_string(values.size()) +
                  "::" + m_table.columns[i].typeName;
    }
    PGconn* connection = m_session->Connection();
    CPgResult forms;
    std::vector<std::string_view> fields(ColumnCount());
    for (uint32_t i = 0; i < ColumnCount(); ++i) fields[i] = Cell(i).bytes;
    if (!converted.empty()) {
        forms.reset(PQexecParams(connection, select.c_str(), static_cast<int>(values.size()),
                                 nullptr, values.data(), lengths.data(), nullptr, 1));
        if (!PgResultOk(forms.get()) || PQntuples(forms.get()) != 1)
            return m_session->RecordError(forms.get());
        for (size_t n = 0; n < converted.size(); ++n) {
            fields[converted[n]] = std::string_view(PQgetvalue(forms.get(), 0, static_cast<int>(n)),
                                                    PQgetlength(forms.get(), 0, static_cast<int>(n)));
        }
    }
    const std::string& copy = Target().binarySql;
    CPgResult started(PQexec(connection, copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) return m_session->RecordError(started.get());
    return SendBinaryRow(fields);
}

int CPgRowset::SendBinaryRow(const std::vector<std::string_view>& fields) {
    PGconn* connection = m_session->Connection();
    // On a failure the COPY is abandoned and its results taken, keeping the
    // first error's text (a failed send: libpq's).
    const auto abandon = [&](bool sendFailed) {
        if (sendFailed) m_session->RecordError(nullptr);
        const std::string error = m_session->GetLastError();
        PQputCopyEnd(connection, error.c_str());
        while (PGresult* raw = PQgetResult(connection)) PQclear(raw);
        m_session->SetLastError(error);
        return 0;
    };
    const auto put = [&](const char* bytes, size_t length) {
        return PQputCopyData(connection, bytes, static_cast<int>(length)) == 1;
    };
    std::string head(kPgCopyBinaryHeader);
    uint16_t count = 0;
    for (uint32_t i = 0; i < ColumnCount(); ++i) count += Cell(i).set ? 1 : 0;
    PgAppendInt16(head, count);
    for (uint32_t i = 0; i < ColumnCount(); ++i) {
        CCell& cell = Cell(i);
        if (!cell.set) continue;
        if (cell.null) {
            PgAppendInt32(head, 0xFFFFFFFFu);
            continue;
        }
        if (!cell.stream.Get()) {
            PgAppendInt32(head, static_cast<uint32_t>(fields[i].size()));
            head += fields[i];
            continue;
        }
        PgAppendInt32(head, static_cast<uint32_t>(cell.size));
        if (!put(head.data(), head.size())) return abandon(true);
        head.clear();
        bool sendFailed = false;
        const CStreamSink send = [&](const char* bytes, uint32_t length, uint64_t, std::string&) {
            sendFailed = !put(bytes, length);
            return sendFailed ? 0 : 1;
        };
        std::string error;
        if (!PullStreamTo(cell.stream.Get(), cell.size, m_table.columns[i].name, m_pullBuffer, send,
                          error)) {
            if (!sendFailed) m_session->SetLastError(std::move(error));
            return abandon(sendFailed);
        }
        cell.stream.Reset();
    }
    head += kPgCopyBinaryTrailer;
    if (!put(head.data(), head.size())) return abandon(true);
    if (PQputCopyEnd(connection, nullptr) != 1) m_session->RecordError(nullptr);
    int stored = 1;
    while (PGresult* raw = PQgetResult(connection)) {
        CPgResult result(raw);
        if (stored && !PgResultOk(raw)) stored = m_session->RecordError(raw);
    }
    return stored;
}
