#include "PgSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "DbCommandRunning.h"
#include "DbProvider.h"
#include "PgCursor.h"
#include "PgProvider.h"
#include "PgRowset.h"
#include "DbMessages.h"

int PgConnect(const char* source, const char* user, const char* password, CDbSession1** session,
              std::string& error) {
    bool passwordNeeded = false;
    CPgSession* opened = CPgSession::Open(source, user, password, error, passwordNeeded);
    if (!opened) return passwordNeeded ? kDbConnectPasswordNeeded : 0;
    *session = opened;
    return 1;
}

CPgSession* CPgSession::Open(const char* source, const char* user, const char* password,
                             std::string& error, bool& passwordNeeded) {
    // The source is expanded as a connection string or URI; user and
    // password come after it, so that they override what it says and no
    // value of theirs is ever read as another keyword. Empty ones are
    // skipped by libpq, which then takes PGUSER, PGPASSWORD, the password
    // file and the rest of its environment as usual.
    const char* keywords[] = {"dbname", "user", "password", "fallback_application_name", nullptr};
    const char* values[] = {source, user, password, "tavrin", nullptr};
    PGconn* connection = PQconnectdbParams(keywords, values, 1);
    if (!connection || PQstatus(connection) != CONNECTION_OK) {
        error = connection ? PgErrorText(connection, nullptr) : "out of memory";
        passwordNeeded = connection && PQconnectionNeedsPassword(connection);
        PQfinish(connection);
        return nullptr;
    }
    // The server's notices (a table that was not there to drop) are not
    // errors and go nowhere.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    CPgSession* session = new CPgSession(connection);
    // Values are read and written in forms that mean the same on every
    // server, whatever its settings or PGOPTIONS say: reals in their
    // shortest exact form, dates in ISO order, intervals with a sign on
    // every field, money without the locale's symbols and separators.
    if (!session->Run("SET extra_float_digits = 3; SET DateStyle = 'ISO, MDY'; "
                      "SET IntervalStyle = postgres; SET lc_monetary = 'C'")) {
        error = session->m_lastError;
        session->Release();
        return nullptr;
    }
    return session;
}

CPgSession::~CPgSession() {
    // Rows acknowledged by CommitRow are kept; a single transaction that
    // was never committed, or a script's own, ends with the connection,
    // rolled back, as do the rows a commit gate has a say over.
    if (!m_gate) CommitBatch();
    PQfreeCancel(m_cancel);
    PQfinish(m_connection);
}

int CPgSession::RecordError(const PGresult* result) {
    m_lastError = PgErrorText(m_connection, result);
    return 0;
}

void CPgSession::StopStreaming() {
    if (m_streaming) m_streaming->Abandon();
}

int CPgSession::Run(const char* sql) {
    StopStreaming();
    CPgResult result(PQexec(m_connection, sql));
    if (!PgResultOk(result.get())) return RecordError(result.get());
    return 1;
}

CPgResult CPgSession::Query(const char* sql, const std::vector<const char*>& values) {
    StopStreaming();
    CPgResult result(PQexecParams(m_connection, sql, static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0));
    if (!PgResultOk(result.get())) {
        RecordError(result.get());
        result.reset();
    }
    return result;
}

int CPgSession::FindTable(const std::string& name, std::string& oid, std::string& nameSql) {
    StopStreaming();
    return PgFindTable(m_connection, name, oid, nameSql, m_lastError);
}

const CPgTable* CPgSession::DescribeTable(const std::string& name) {
    const auto known = m_tables.find(name);
    if (known != m_tables.end()) return &known->second;
    if (!EndCopy()) return nullptr;
    StopStreaming();
    CPgTable description;
    if (!PgLoadTable(m_connection, name, description, m_lastError)) return nullptr;
    return &m_tables.emplace(name, std::move(description)).first->second;
}

int CPgSession::CreateCommand(CDbCommand1** command) {
    *command = new CPgCommand(this);
    return 1;
}

std::string CPgSession::GetLastError() const { return m_lastError; }

int CPgSession::GetTableNames(std::vector<std::string>& names) {
    names.clear();
    if (!CommitBatch()) return 0;
    // The tables a name without schema reaches: those of the search path
    // that no earlier schema's table hides; temporary ones are left out.
    CPgResult list = Query(
        "SELECT c.relname FROM pg_class c "
        "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND c.relpersistence <> 't' "
        "AND c.relnamespace <> 'pg_catalog'::regnamespace AND pg_table_is_visible(c.oid) "
        "ORDER BY c.relname COLLATE \"C\"",
        {});
    if (!list) return 0;
    for (int row = 0; row < PQntuples(list.get()); ++row)
        names.emplace_back(PQgetvalue(list.get(), row, 0));
    return 1;
}

int CPgSession::OpenCursor(const char* table, CDbCursor1** cursor) {
    if (!CommitBatch()) return 0;
    return CPgCursor::Open(this, table ? table : "", cursor);
}

int CPgSession::BeginReadTransaction() {
    if (m_readers == 0 && PQtransactionStatus(m_connection) == PQTRANS_IDLE) {
        if (!Run("BEGIN ISOLATION LEVEL REPEATABLE READ")) return 0;
        m_readOwn = true;
    }
    ++m_readers;
    return 1;
}

void CPgSession::EndReadTransaction() {
    if (--m_readers > 0 || !m_readOwn) return;
    m_readOwn = false;
    CPgResult ignored(PQexec(m_connection, "COMMIT"));
}

// A transaction that is not ours (a batch, the single transaction, the
// cursors' read transaction) is the script's; one that failed waits for
// its ROLLBACK. A lost connection has none.
int CPgSession::IsScriptTransactionOpen(int& open) {
    const PGTransactionStatusType status = PQtransactionStatus(m_connection);
    const bool inOne = status == PQTRANS_INTRANS || status == PQTRANS_INERROR ||
                       status == PQTRANS_ACTIVE;
    open = inOne && !m_single && !(m_batchOpen && m_batchOwn) && !(m_readOwn && m_readers > 0) && !m_held ? 1 : 0;
    return 1;
}

int CPgSession::SetCommitGate(CDbCommitGate* gate) {
    if (m_single) {
        m_lastError = DbMessage::kDbGateInSingle;
        return 0;
    }
    m_gate = gate;
    return 1;
}

int CPgSession::IsTableIndependent(const char* table, int& independent) {
    if (!EndCopy()) return 0;
    StopStreaming();
    std::string oid;
    std::string nameSql;
    if (!PgFindTable(m_connection, table ? table : "", oid, nameSql, m_lastError)) return 0;
    CPgResult found = Query(
        "SELECT NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = $1::oid "
        "AND contype = 'f') AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = "
        "$1::oid AND NOT tgisinternal) AND NOT EXISTS (SELECT 1 FROM pg_rewrite "
        "WHERE ev_class = $1::oid AND rulename <> '_RETURN') AND NOT EXISTS (SELECT 1 FROM "
        "pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND attidentity <> '') AND NOT "
        "EXISTS (SELECT 1 FROM pg_attrdef WHERE adrelid = $1::oid AND "
        "pg_get_expr(adbin, adrelid) LIKE '%nextval(%')",
        {oid.c_str()});
    if (!found) return 0;
    independent = PQgetvalue(found.get(), 0, 0)[0] == 't' ? 1 : 0;
    return 1;
}

int CPgSession::BeginSingleTransaction() {
    if (!CommitBatch()) return 0;
    if (m_single || PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        m_lastError = DbMessage::kDbTransactionOpen;
        return 0;
    }
    if (!Run("BEGIN")) return 0;
    m_single = true;
    m_singleHasRows = false;
    return 1;
}

int CPgSession::CommitSingleTransaction() {
    if (!m_single) {
        m_lastError = DbMessage::kDbNoSingleTransaction;
        return 0;
    }
    // Whatever fails here, nothing of the run is stored.
    const auto lost = [&](const char* reason) {
        if (reason)
            m_lastError = reason;
        else if (m_lastError.find(DbMessage::kDbSingleTransactionLost) == std::string::npos)
            m_lastError += DbMessage::kDbSingleTransactionLost;
        m_failedTagKnown = m_singleHasRows;
        m_failedTag = m_singleFirstTag;
        m_single = false;
        m_tables.clear();
        if (PQstatus(m_connection) == CONNECTION_OK &&
            PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
            CPgResult ignored(PQexec(m_connection, "ROLLBACK"));
        }
        return 0;
    };
    if (!EndCopy()) return lost(nullptr);
    m_single = false;
    m_batchOpen = false;
    m_batchRows = 0;
    switch (Commit()) {
        case ECommit::kCommitted:
            return 1;
        case ECommit::kRolledBack:
            if (m_lastError == DbMessage::kDbCommitRolledBack) return lost(m_lastError.c_str());
            return lost(nullptr);
        case ECommit::kUnknown:
            break;
    }
    m_failedTagKnown = m_singleHasRows;
    m_failedTag = m_singleFirstTag;
    return 0;
}

CPgSession::ECommit CPgSession::Commit() {
    m_outcomeUnknown = false;
    m_tables.clear();
    // The transaction's id (one is given to it now if it wrote nothing), by
    // the call the server knows. In a transaction that a failure aborted
    // the call fails too, and the COMMIT then rolls back, as it would.
    const int version = PQserverVersion(m_connection);
    const char* idCall = version >= 130000   ? "SELECT pg_current_xact_id()::text"
                         : version >= 100000 ? "SELECT txid_current()::text"
                                             : nullptr;
    m_statusFunction = version >= 130000 ? "pg_xact_status" : "txid_status";
    std::string xid;
    if (idCall) {
        CPgResult id(PQexec(m_connection, idCall));
        if (PgResultOk(id.get()) && PQntuples(id.get()) == 1) xid = PQgetvalue(id.get(), 0, 0);
    }
    CPgResult result(PQexec(m_connection, "COMMIT"));
    if (PgResultOk(result.get())) {
        // COMMIT of a transaction that a failure aborted answers ROLLBACK.
        if (std::string(PQcmdStatus(result.get())) == "COMMIT") return ECommit::kCommitted;
        m_lastError = DbMessage::kDbCommitRolledBack;
        return ECommit::kRolledBack;
    }
    RecordError(result.get());
    // The server's own refusal (a deferred constraint, a serialization
    // failure) rolled back; so did a connection lost before the COMMIT was
    // sent or one whose transaction had failed already.
    if (PQstatus(m_connection) != CONNECTION_BAD || xid.empty()) return ECommit::kRolledBack;
    const std::string lostError = m_lastError;
    const ECommit outcome = AskOutcome(xid);
    m_lastError = lostError;
    if (outcome == ECommit::kUnknown) {
        m_outcomeUnknown = true;
        m_lastError += DbMessage::kDbCommitOutcomeUnknown + m_statusFunction + "('" + xid + "'))";
    }
    return outcome;
}

CPgSession::ECommit CPgSession::AskOutcome(const std::string& xid) {
    // The parameters this connection was made with, its password included.
    std::vector<std::string> keywordText;
    std::vector<std::string> valueText;
    if (PQconninfoOption* options = PQconninfo(m_connection)) {
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            if (!option->val) continue;
            keywordText.emplace_back(option->keyword);
            valueText.emplace_back(option->val);
        }
        for (PQconninfoOption* option = options; option->keyword; ++option) {
            if (option->val) std::fill(option->val, option->val + std::strlen(option->val), '\0');
        }
        PQconninfoFree(options);
    }
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (size_t i = 0; i < keywordText.size(); ++i) {
        keywords.push_back(keywordText[i].c_str());
        values.push_back(valueText[i].c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    const std::string ask = "SELECT " + m_statusFunction + "($1)";
    // The ended backend may take a moment to finish its transaction, and a
    // server that restarts a moment to take connections again.
    ECommit outcome = ECommit::kUnknown;
    for (int attempt = 0; attempt < kAskAttempts && outcome == ECommit::kUnknown; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kAskPauseMs));
        PGconn* probe = PQconnectdbParams(keywords.data(), values.data(), 0);
        if (probe && PQstatus(probe) == CONNECTION_OK) {
            const char* parameter[] = {xid.c_str()};
            CPgResult status(PQexecParams(probe, ask.c_str(), 1, nullptr, parameter, nullptr,
                                          nullptr, 0));
            if (PgResultOk(status.get()) && PQntuples(status.get()) == 1 &&
                !PQgetisnull(status.get(), 0, 0)) {
                const std::string word = PQgetvalue(status.get(), 0, 0);
                if (word == "committed") outcome = ECommit::kCommitted;
                if (word == "aborted") outcome = ECommit::kRolledBack;
            } else if (PgResultOk(status.get())) {
                attempt = kAskAttempts;  // too old to be known: asking again tells no more
            }
        }
        PQfinish(probe);
    }
    for (std::string& value : valueText) std::fill(value.begin(), value.end(), '\0');
    return outcome;
}

int CPgSession::SetLockTimeout(uint32_t milliseconds) {
    if (!EndCopy()) return 0;
    // The server reads 0 as "wait for ever"; the interface's 0 means not
    // to wait, and the shortest wait the server knows is one millisecond.
    const std::string sql = "SET lock_timeout = " + std::to_string(milliseconds == 0 ? 1 : milliseconds);
    return Run(sql.c_str());
}

int CPgSession::RunCommand(const char* sql) {
    StopStreaming();
    m_tables.clear();
    if (m_single) {
        const std::string word = PgTransactionWord(sql);
        if (!word.empty()) {
            m_lastError = DbMessage::kDbTransactionInSingle + word;
            return 0;
        }
    }
    const CDbCommandRunning running(m_commandRunning);
    if (!PQsendQuery(m_connection, sql)) return RecordError(nullptr);
    // Every statement's result is taken; the first failure is the answer.
    bool ok = true;
    while (PGresult* raw = PQgetResult(m_connection)) {
        CPgResult result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COPY_IN) {
            PQputCopyEnd(m_connection, DbMessage::kDbCopyCommand);
        } else if (status == PGRES_COPY_OUT) {
            char* row = nullptr;
            while (PQgetCopyData(m_connection, &row, 0) > 0) PQfreemem(row);
        }
        if (!ok) continue;
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            ok = false;
            m_lastError = DbMessage::kDbCopyCommand;
        } else if (status != PGRES_EMPTY_QUERY && !PgResultOk(raw)) {
            ok = false;
            RecordError(raw);
        }
    }
    if (ok && PQstatus(m_connection) == CONNECTION_BAD) return RecordError(nullptr);
    return ok ? 1 : 0;
}

int CPgSession::CancelStatement(int any) {
    if (!m_cancel || (!any && !m_commandRunning)) return 0;
    // libpq's cancel request is made for signal handlers: its own
    // connection, no allocation, the error text in a buffer of ours.
    char error[256];
    return PQcancel(m_cancel, error, sizeof error);
}

CPgCommand::CPgCommand(CPgSession* session) : m_session(session) { m_session->AddRef(); }

CPgCommand::~CPgCommand() { m_session->Release(); }

int CPgCommand::Execute(const char* sql, int) {
    // The script's SQL runs outside the batch, so that its own BEGIN and
    // COMMIT work; the rows stored before it are committed first.
    if (!m_session->CommitBatch()) return 0;
    return m_session->RunCommand(sql ? sql : "");
}

int CPgCommand::OpenRowset(CDbRowset1** rowset, const char* table, int, int) {
    return CPgRowset::Open(m_session, table ? table : "", rowset);
}
