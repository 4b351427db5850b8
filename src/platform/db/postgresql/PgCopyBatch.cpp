// The batch in which a session's rowsets store their rows: the COPY in
// progress, the rows it keeps for a replay, the search in halves for the row
// the server refused, and the rows stored by statements of their own (see
// PgSession.h for the rules).
#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "DbMessages.h"
#include "PgSession.h"

int CPgSession::BeginRow(uint64_t tag) {
    if (m_batchOpen && (m_batchRows >= kBatchRows || m_kept.size() >= kBatchBytes) &&
        !CommitBatch())
        return 0;
    if (m_batchOpen) return 1;
    const PGTransactionStatusType status = PQtransactionStatus(m_connection);
    if (status == PQTRANS_UNKNOWN) return RecordError(nullptr);  // the connection is gone
    if (m_held) {
        m_batchOwn = true;  // goes on in the transaction the gate held
        m_batchFirstTag = m_heldFirstTag;
    } else if (status == PQTRANS_IDLE) {
        if (!Run("BEGIN")) return 0;
        m_batchOwn = true;
        m_batchFirstTag = tag;
    } else {
        m_batchOwn = false;  // the script's own transaction, or the single one
        m_batchFirstTag = tag;
    }
    m_batchOpen = true;
    m_batchRows = 0;
    if (m_single && !m_singleHasRows) {
        m_singleHasRows = true;
        m_singleFirstTag = tag;
    }
    return 1;
}

int CPgSession::StartCopy(const std::string& copySql, bool binary) {
    if (!Run("SAVEPOINT tavrin_copy")) {
        if (PQstatus(m_connection) == CONNECTION_BAD) BatchLost();
        return 0;
    }
    CPgResult result(PQexec(m_connection, copySql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
        RecordError(result.get());
        if (PQstatus(m_connection) == CONNECTION_BAD) {
            BatchLost();
        } else {
            Run("ROLLBACK TO tavrin_copy; RELEASE tavrin_copy");
        }
        return 0;
    }
    CopyBegan(copySql, binary);
    return 1;
}

void CPgSession::CopyBegan(const std::string& copySql, bool binary) {
    assert(m_kept.empty());
    m_copyOpen = true;
    m_copySql = copySql;
    m_copyBinary = binary;
    // Sent with the first rows; a replay sends it again before its own.
    if (binary) m_kept = kPgCopyBinaryHeader;
}

int CPgSession::CopyRow(const std::string& copySql, bool binary, const std::string& row,
                        uint64_t tag) {
    m_failedTagKnown = false;
    if (m_copyOpen && (copySql != m_copySql || binary != m_copyBinary)) {
        // Another table's (or column set's, or form's) rows: the COPY for
        // them starts with the end of this one, unless the batch is full.
        const bool full = m_batchRows >= kBatchRows || m_kept.size() >= kBatchBytes;
        if (!EndCopy(full ? nullptr : &copySql, binary)) {
            if (!m_failedTagKnown) {
                m_failedTagKnown = true;
                m_failedTag = tag;
            }
            return 0;
        }
    }
    if (!BeginRow(tag)) {
        if (!m_failedTagKnown) {
            m_failedTagKnown = true;
            m_failedTag = tag;
        }
        return 0;
    }
    if (!m_copyOpen && !StartCopy(copySql, binary)) {
        if (!m_failedTagKnown) {
            m_failedTagKnown = true;
            m_failedTag = tag;
        }
        return 0;
    }
    m_keptStart.push_back(m_kept.size());
    m_keptTag.push_back(tag);
    m_kept += row;
    ++m_batchRows;
    if (m_kept.size() - m_sent >= kSendBytes && !SendKept(m_kept.size())) {
        // The server ended the COPY early (it refused a row) or is gone:
        // the COPY's result says which.
        return EndCopy();
    }
    return 1;
}

bool CPgSession::SendKept(size_t end) {
    while (m_sent < end) {
        const size_t piece = std::min<size_t>(end - m_sent, 1 << 30);
        if (PQputCopyData(m_connection, m_kept.data() + m_sent, static_cast<int>(piece)) != 1)
            return false;
        m_sent += piece;
    }
    return true;
}

bool CPgSession::SendRestAndEnd(size_t end) {
    if (!SendKept(end)) return false;
    if (m_copyBinary && PQputCopyData(m_connection, kPgCopyBinaryTrailer.data(),
                                      static_cast<int>(kPgCopyBinaryTrailer.size())) != 1)
        return false;
    return PQputCopyEnd(m_connection, nullptr) == 1;
}

int CPgSession::FinishCopy() {
    m_copyLockFailed = false;
    // A failed send or end still leaves the server's answer to collect.
    SendRestAndEnd(m_kept.size());
    CPgResult last;
    bool ok = true;
    while (PGresult* raw = PQgetResult(m_connection)) {
        CPgResult result(raw);
        if (PQresultStatus(raw) == PGRES_COPY_IN) {
            // Still copying after a failed send: abandon the COPY.
            if (PQputCopyEnd(m_connection, "abandoned") != 1) {
                ok = false;
                last = std::move(result);
                break;
            }
            continue;
        }
        if (!PgResultOk(raw) && ok) {
            ok = false;
            last = std::move(result);
        }
    }
    if (!ok) {
        const char* state = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE);
        // A lock wait that ran out or a deadlock: with a commit gate, the
        // other side may be a batch of ours that the gate holds.
        m_copyLockFailed = state && (std::string(state) == "55P03" || std::string(state) == "40P01");
        return RecordError(last.get());
    }
    return 1;
}

int CPgSession::EndCopy(const std::string* next, bool nextBinary) {
    StopStreaming();
    if (!m_copyOpen) return 1;
    m_copyOpen = false;
    if (FinishCopy()) {
        ClearKept();
        if (!next) {
            if (Run("RELEASE tavrin_copy")) return 1;
            BatchLost();
            return 0;
        }
        // One round trip: the server runs the statements in turn and libpq
        // returns at the COPY; a failure stops at the failing one.
        const std::string sql = "RELEASE tavrin_copy; SAVEPOINT tavrin_copy; " + *next;
        CPgResult result(PQexec(m_connection, sql.c_str()));
        if (PQresultStatus(result.get()) == PGRES_COPY_IN) {
            CopyBegan(*next, nextBinary);
            return 1;
        }
        RecordError(result.get());
        if (PQstatus(m_connection) == CONNECTION_BAD) {
            BatchLost();
            return 0;
        }
        // The rows of the COPY before are released; the new savepoint
        // undoes what the failed start did, as StartCopy's failure does.
        const std::string error = m_lastError;
        if (!Run("ROLLBACK TO tavrin_copy; RELEASE tavrin_copy")) {
            BatchLost();
            return 0;
        }
        m_lastError = error;
        return 0;
    }
    if (PQstatus(m_connection) == CONNECTION_BAD) {
        BatchLost();
        return 0;
    }
    // Find the row the server refused: back to the COPY's start, then the
    // rows again in halves.
    const std::string error = m_lastError;
    if (!Run("ROLLBACK TO tavrin_copy; RELEASE tavrin_copy")) {
        BatchLost();
        return 0;
    }
    const size_t count = m_keptStart.size();
    // Searched again, each half would wait as long once more (for a batch
    // the gate holds, for ever): the COPY's first row is the one named.
    const bool whole = count <= 1 || (m_gate && m_copyLockFailed);
    int stored;
    if (whole) {
        m_failedIndex = 0;
        stored = 0;
    } else {
        const size_t middle = count / 2;
        stored = Replay(0, middle) && Replay(middle, count);
    }
    if (stored) {
        // The failure did not come back (a lock wait, a conflict that has
        // gone): every row is stored.
        ClearKept();
        return 1;
    }
    if (PQstatus(m_connection) == CONNECTION_BAD) {
        BatchLost();
        return 0;
    }
    if (whole) m_lastError = error;
    m_failedTagKnown = true;
    m_failedTag = count == 0 ? m_batchFirstTag : m_keptTag[m_failedIndex];
    ClearKept();
    // The rows before the failing one are made durable now.
    const std::string rowError = m_lastError;
    const uint64_t failedTag = m_failedTag;
    if (!CommitBatch()) return 0;
    m_lastError = rowError;
    m_failedTag = failedTag;
    return 0;
}

int CPgSession::Replay(size_t begin, size_t end) {
    if (ReplayOnce(begin, end)) return 1;
    if (PQstatus(m_connection) == CONNECTION_BAD) return 0;
    if (end - begin == 1) {
        m_failedIndex = begin;
        return 0;
    }
    const size_t middle = begin + (end - begin) / 2;
    return Replay(begin, middle) && Replay(middle, end);
}

int CPgSession::ReplayOnce(size_t begin, size_t end) {
    if (!Run("SAVEPOINT tavrin_replay")) return 0;
    CPgResult result(PQexec(m_connection, m_copySql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COPY_IN) {
        RecordError(result.get());
        Run("ROLLBACK TO tavrin_replay; RELEASE tavrin_replay");
        return 0;
    }
    const size_t from = m_keptStart[begin];
    const size_t to = end < m_keptStart.size() ? m_keptStart[end] : m_kept.size();
    m_sent = from;
    const bool sent = (!m_copyBinary ||
                       PQputCopyData(m_connection, m_kept.data(),
                                     static_cast<int>(kPgCopyBinaryHeader.size())) == 1) &&
                      SendRestAndEnd(to);
    bool ok = true;
    CPgResult last;
    while (PGresult* raw = PQgetResult(m_connection)) {
        CPgResult piece(raw);
        if (PQresultStatus(raw) == PGRES_COPY_IN) {
            if (PQputCopyEnd(m_connection, "abandoned") != 1) {
                ok = false;
                break;
            }
            continue;
        }
        if (!PgResultOk(raw) && ok) {
            ok = false;
            last = std::move(piece);
        }
    }
    if (ok && sent) return Run("RELEASE tavrin_replay");
    RecordError(last.get());
    const std::string error = m_lastError;
    Run("ROLLBACK TO tavrin_replay; RELEASE tavrin_replay");
    m_lastError = error;
    return 0;
}

int CPgSession::BeginRowStatements(uint64_t tag) {
    m_failedTagKnown = false;
    if (!EndCopy()) return 0;
    if (!BeginRow(tag) || !Run("SAVEPOINT tavrin_row")) {
        if (PQstatus(m_connection) == CONNECTION_BAD) BatchLost();
        if (!m_failedTagKnown) {
            m_failedTagKnown = true;
            m_failedTag = tag;
        }
        return 0;
    }
    return 1;
}

int CPgSession::EndRowStatements(bool stored, uint64_t tag) {
    if (stored && Run("RELEASE tavrin_row")) {
        ++m_batchRows;
        return 1;
    }
    if (PQstatus(m_connection) == CONNECTION_BAD) {
        BatchLost();
        return 0;
    }
    const std::string error = m_lastError;
    if (!Run("ROLLBACK TO tavrin_row; RELEASE tavrin_row")) {
        BatchLost();
        return 0;
    }
    if (!CommitBatch()) return 0;
    m_lastError = error;
    m_failedTagKnown = true;
    m_failedTag = tag;
    return 0;
}

int CPgSession::CommitBatch() {
    if (!EndCopy()) return 0;
    if (!m_batchOpen) return 1;
    m_batchOpen = false;
    m_batchRows = 0;
    if (!m_batchOwn) return 1;
    if (m_gate && !m_gate->MayCommit()) {
        m_held = true;
        m_heldFirstTag = m_batchFirstTag;
        return 1;
    }
    m_held = false;
    switch (Commit()) {
        case ECommit::kCommitted:
            // Stored, even when the connection went right after: what
            // comes next fails on its own.
            return 1;
        case ECommit::kRolledBack:
            m_batchOpen = true;  // for BatchLost's account
            BatchLost();
            return 0;
        case ECommit::kUnknown:
            break;
    }
    m_failedTagKnown = true;
    m_failedTag = m_batchFirstTag;
    m_batchOwn = false;
    m_copyOpen = false;
    ClearKept();
    return 0;
}

void CPgSession::BatchLost() {
    m_tables.clear();
    if (m_single) {
        // The single transaction went with it: nothing of the run is stored.
        m_lastError += DbMessage::kDbSingleTransactionLost;
        m_failedTagKnown = m_singleHasRows;
        m_failedTag = m_singleFirstTag;
    } else if (m_batchOpen || m_held) {
        m_lastError += DbMessage::kDbBatchLost;
        m_failedTagKnown = true;
        m_failedTag = m_held ? m_heldFirstTag : m_batchFirstTag;
    }
    if ((m_batchOwn || m_held) && PQstatus(m_connection) == CONNECTION_OK &&
        PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        CPgResult ignored(PQexec(m_connection, "ROLLBACK"));
    }
    m_held = false;
    m_batchOpen = false;
    m_batchOwn = false;
    m_batchRows = 0;
    m_copyOpen = false;
    ClearKept();
}

void CPgSession::ClearKept() {
    m_kept.clear();
    m_keptStart.clear();
    m_keptTag.clear();
    m_sent = 0;
    // A batch of unusually large rows gives its memory back.
    if (m_kept.capacity() > 2 * kBatchBytes) m_kept.shrink_to_fit();
}

int CPgSession::FailedRowTag(uint64_t& tag) const {
    if (!m_failedTagKnown) return 0;
    tag = m_failedTag;
    return 1;
}

int CPgSession::CommitHeld() {
    if (m_held && !m_batchOpen) {
        m_batchOpen = true;
        m_batchOwn = true;
        m_batchFirstTag = m_heldFirstTag;
    }
    CDbCommitGate* const gate = m_gate;
    m_gate = nullptr;
    const int stored = CommitBatch();
    m_gate = gate;
    return stored;
}
