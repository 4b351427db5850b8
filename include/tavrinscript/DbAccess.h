// The database access interface: data source, session, command, rowset, and
// the read path (cursor) used to dump tables. Providers implement the
// session, command, rowset and cursor; the data source picks the provider.
//
// Every object is reference counted: a new object holds one reference for
// the caller, given up with Release. Operations return non-zero for success
// and 0 for failure; the session's GetLastError tells why the latest
// operation of any of its objects failed.
//
// Threads: a session and every object made from it (commands, rowsets,
// cursors, the streams a cursor opens) form one unit that one thread uses
// at a time; nothing in it is locked, reference counts included, and its
// calls into a long value's stream are made on the calling thread, from
// inside the rowset's calls. Hand such a unit to another thread only between
// calls, with the synchronisation that makes the handover itself safe. Two
// sessions (each from its own data source) may be used on two threads at
// once, also on the same database: SQLite connections are opened without
// their own mutex and share nothing, PostgreSQL connections are libpq
// connections of their own. The providers keep no thread-local or global
// state beyond a counter that names PostgreSQL cursors (atomic), so the
// thread-local buffers of the column lists and the cipher contexts and
// initial vectors of the script files (all per thread) never meet a session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/TavrinExport.h>
#include <tavrinscript/Unknown.h>

class CDbSession1;
class CDbCommand1;
class CDbRowset1;
class CDbCursor1;

// A host's say over when a session's own batches commit, for a load that
// stores the parts of one script on several connections at once and must
// commit them in the script's order.
class TAVRIN_API CDbCommitGate {
public:
    // Asked before each commit of a batch that the session began itself:
    // non-zero commits it now; 0 keeps its rows in the session's open
    // transaction, with the batches after it, until CommitHeld. Called on
    // the thread that uses the session; must not block for long.
    virtual int MayCommit() = 0;

protected:
    ~CDbCommitGate() = default;
};

// What it takes to recreate tables from nothing, as SQL statements of the
// database's own dialect.
struct CDbSchemaScript {
    // The tables whose rows a dump holds, in an order their foreign keys
    // allow (a referenced table before the tables that refer to it). Ties go
    // by the order asked for (or the names' order); a cycle of references is
    // broken at its first table in that order. The same rule for every
    // provider.
    std::vector<std::string> tables;
    // Statements that drop, where they exist (IF EXISTS), everything that
    // create and finish make, in an order the database accepts.
    std::vector<std::string> drop;
    // Statements that create the tables (columns, types, defaults, NOT NULL,
    // primary key, unique and check constraints): run before the rows.
    std::vector<std::string> create;
    // Indexes, foreign keys, triggers and views: run after the rows.
    std::vector<std::string> finish;
};

// The structure of tables as the database's catalogue describes it, for
// writing their definitions in another engine's SQL. Names are the stored
// names, unquoted; types and expressions are the source engine's own text.
//
// What the values of one column are, counted by their storage class, for an
// engine whose columns take any value (SQLite). Texts are also counted by
// their form: a date "YYYY-MM-DD", and a date and time "YYYY-MM-DD HH:MM"
// (a space or T between; seconds and fractions optional; no time zone).
struct CDbValueSummary {
    uint64_t integers = 0;
    uint64_t reals = 0;
    uint64_t texts = 0;
    uint64_t blobs = 0;
    int64_t minInteger = 0;       // over the integers, when there are any
    int64_t maxInteger = 0;
    uint64_t dates = 0;           // texts that are dates
    uint64_t timestamps = 0;      // texts that are dates with a time
    uint64_t maxTextBytes = 0;    // the longest text, in bytes
};

struct CDbColumnStructure {
    std::string name;
    // SQLite: the declared type as written, empty when none. PostgreSQL:
    // the type with its modifiers as the server formats it ("numeric(10,2)",
    // "character varying(20)", "integer[]").
    std::string type;
    bool userType = false;       // a type the database's users made (enum, domain, ...)
    bool notNull = false;
    bool hasDefault = false;
    std::string defaultSql;      // the default's expression
    int keyPosition = 0;         // 1-based position in the primary key, 0 when none
    // The database hands out the column's values itself: SQLite's INTEGER
    // PRIMARY KEY (the rowid), a PostgreSQL identity or serial column.
    bool identity = false;
    bool neverReused = false;    // SQLite AUTOINCREMENT; PostgreSQL sequences always
    // The last value handed out (SQLite: sqlite_sequence; PostgreSQL: the
    // sequence's position), when there is one.
    bool hasPosition = false;
    int64_t position = 0;
    std::string generated;       // a generated column's expression, else empty
};

struct CDbForeignKeyStructure {
    std::string name;            // empty when the database keeps none (SQLite)
    std::vector<std::string> columns;
    std::string table;           // the referenced table
    std::vector<std::string> referenced;  // its columns, one for each of columns
    std::string onUpdate = "NO ACTION";   // NO ACTION, RESTRICT, CASCADE, SET NULL, SET DEFAULT
    std::string onDelete = "NO ACTION";
    bool deferrable = false;
    bool initiallyDeferred = false;
};

struct CDbUniqueStructure {
    std::string name;            // empty when the database keeps none (SQLite)
    std::vector<std::string> columns;
};

struct CDbCheckStructure {
    std::string name;            // may be empty
    std::string expression;      // without CHECK and its parentheses
};

struct CDbIndexStructure {
    std::string name;
    bool unique = false;
    std::string method = "btree";  // PostgreSQL's access method; SQLite's are all btree
    // One per key: a column name, or an expression when expression[i].
    std::vector<std::string> keys;
    std::vector<bool> expression;
    std::vector<bool> descending;
    std::string where;           // a partial index's condition, else empty
};

struct CDbTriggerStructure {
    std::string name;
    std::string sql;             // the whole definition
};

struct CDbTableStructure {
    std::string name;
    std::vector<CDbColumnStructure> columns;  // in table order
    std::string primaryKeyName;  // empty when the database keeps none
    std::vector<CDbUniqueStructure> uniques;
    std::vector<CDbForeignKeyStructure> foreignKeys;
    std::vector<CDbCheckStructure> checks;
    std::vector<CDbIndexStructure> indexes;  // those no constraint made
    std::vector<CDbTriggerStructure> triggers;
    bool withoutRowid = false;   // SQLite
};

struct CDbViewStructure {
    std::string name;
    std::string query;           // the SELECT that defines it
};

// Something the database holds beside tables and views that no structure
// above describes (a function, a type, a sequence no column owns, ...).
struct CDbOtherObject {
    std::string kind;            // "function", "type", "sequence", "materialized view", ...
    std::string name;
};

struct CDbStructure {
    // The tables, in an order their foreign keys allow, as GetSchemaScript
    // orders them.
    std::vector<CDbTableStructure> tables;
    std::vector<CDbViewStructure> views;  // for a whole database only, in the order made
    std::vector<CDbOtherObject> others;   // for a whole database only
};

// The type a value is stored as, where a column holds values of more than
// one type (SQLite's columns without a declared type hold any value as it
// is given). DB_VALUE_AS_COLUMN: as the column's own type stores the
// value's text or bytes.
enum DB_VALUE_KIND {
    DB_VALUE_AS_COLUMN = 0,
    DB_VALUE_TEXT = 1,
    DB_VALUE_BINARY = 2,
    DB_VALUE_INTEGER = 3,
    DB_VALUE_REAL = 4,
};

// What a dump holds, for a provider that reads it in one picture of the
// database (BeginDump).
struct CDbDumpRequest {
    // The schemas whose tables a dump holds (every schema that is not the
    // database's own when none is named), or the tables named (names as a
    // user writes them); not both.
    std::vector<std::string> schemas;
    std::vector<std::string> tables;
    bool schema = true;       // false: the rows alone, for tables that exist
    bool clean = false;       // also drop, where it exists, what the dump creates
    bool owners = false;      // also set each object's owner
    bool privileges = false;  // also grant each object's privileges
    // The program that writes the definitions (PostgreSQL: pg_dump), as a
    // path or a name looked up on the PATH; empty: the provider's default.
    std::string schemaProgram;
};

// What a dump writes, as SQL statements of the database's own dialect.
struct CDbDumpContents {
    // The tables whose own rows the dump holds, named so that they are found
    // whatever the search path (schema-qualified), in an order their foreign
    // keys allow.
    std::vector<std::string> tables;
    // Statements that drop what the dump creates (with clean), then those
    // that create everything the rows need: run before the rows.
    std::vector<std::string> beforeRows;
    // Statements that set the sequences to their positions: run after the
    // rows (they are data: a dump of the rows alone has them too).
    std::vector<std::string> sequences;
    // Statements that make indexes, constraints, triggers and the rest: run
    // after the rows.
    std::vector<std::string> afterRows;
    // The picture the dump is read in, for other sessions to read in too
    // (JoinDump) while the session that began the dump holds it; empty when
    // the provider offers none.
    std::string snapshot;
};

// One value of a row with its length in bytes, as SetRowBytes takes it.
struct CDbRowValue {
    const char* data = nullptr;  // null stores NULL, as for SetColumnBytes
    uint32_t length = 0;
    int nullFlag = 0;
};

// A value's own type, as CDbCursor1::GetValueKindAt tells it.
struct CDbValueKind {
    int kind = DB_VALUE_AS_COLUMN;  // a DB_VALUE_KIND
    int kept = 1;
};

// Reference counting shared by the provider objects.
class TAVRIN_API CDbObject {
public:
    CDbObject() = default;
    CDbObject(const CDbObject&) = delete;
    CDbObject& operator=(const CDbObject&) = delete;
    virtual unsigned long AddRef();
    virtual unsigned long Release();

protected:
    virtual ~CDbObject();

private:
    unsigned long m_refCount = 1;
};

// A connection. The session's objects keep it alive while they exist.
class TAVRIN_API CDbSession1 : public CDbObject {
public:
    virtual int CreateCommand(CDbCommand1** command) = 0;
    // The provider's own text of the latest failure (e.g. "UNIQUE constraint
    // failed: t.id"), or empty. Never holds a password.
    virtual std::string GetLastError() const = 0;
    // Names of the user tables, sorted by their bytes; the database's own
    // tables (for SQLite those named sqlite_*) and views are left out.
    virtual int GetTableNames(std::vector<std::string>& names) = 0;
    // A forward-only cursor over every row of table (or view), in primary
    // key order where there is one, else in the order the rows were stored:
    // the table's own rows (not those of the tables that inherit from it),
    // and the columns that take values (not those the database generates).
    virtual int OpenCursor(const char* table, CDbCursor1** cursor) = 0;

    // Extensions. A provider that lacks one fails it with GetLastError
    // empty; the defaults below do that.
    //
    // Opens one transaction that every later row and command joins: nothing
    // is committed until CommitSingleTransaction, and a session released
    // without it (or whose commit fails) leaves the database as it was.
    // While it is open, command SQL that begins, commits or rolls back a
    // transaction of its own fails without running.
    virtual int BeginSingleTransaction();
    virtual int CommitSingleTransaction();
    // How long a statement waits for another connection's lock before it
    // fails, in milliseconds.
    virtual int SetLockTimeout(uint32_t milliseconds);
    // The statements that recreate tables (every user table when tables is
    // empty; names as GetTableNames gives them or as a user writes them).
    virtual int GetSchemaScript(const std::vector<std::string>& tables, CDbSchemaScript& script);
    // Opens a transaction in which every later read of the
    // session (its cursors) sees the database as it was at that moment, and
    // contents := what a dump of request holds, read in the same picture.
    // Held until EndDump or the session's release.
    virtual int BeginDump(const CDbDumpRequest& request, CDbDumpContents& contents);
    // Opens a transaction in which every later read of the session sees the
    // database in the picture of another session's dump (its contents'
    // snapshot), while that session holds it. Held until EndDump or the
    // session's release.
    virtual int JoinDump(const std::string& snapshot);
    virtual int EndDump();
    // The structure of tables (every user table when tables is empty, then
    // with the views and other objects too), read from the catalogue. Where
    // the database keeps a part only in a definition's SQL text (SQLite's
    // CHECK constraints, AUTOINCREMENT, index expressions and conditions,
    // generated columns), that part is taken from the text.
    virtual int GetStructure(const std::vector<std::string>& tables, CDbStructure& structure);
    // values := what the values of table's columns are, one summary for
    // each column, reading the rows once or twice; for an engine whose columns
    // take any value (SQLite).
    virtual int GetValueSummary(const std::string& table, const std::vector<std::string>& columns,
                                std::vector<CDbValueSummary>& values);
    // After a failed commit point (a row, Finish, Execute or
    // CommitSingleTransaction that failed): 1 when the connection was lost
    // before the database answered the commit and what became of it could
    // not be learnt, so that the rows since the last commit (those from the
    // failed row tag on, or the whole single transaction) may or may not be
    // stored; GetLastError then says how to ask the database. 0 when the
    // outcome is known (the failure says it), and by default.
    virtual int IsCommitOutcomeUnknown() const;
    // open := 1 while a transaction that command SQL began is open (BEGIN,
    // START TRANSACTION, or for SQLite a SAVEPOINT outside a transaction),
    // also once a failure has spoilt it and only its ROLLBACK is left;
    // 0 when none is. The provider's own batches and the single transaction
    // are not such a transaction. What rows and commands did inside it is
    // stored only when it commits: a session released with it open rolls it
    // back.
    virtual int IsScriptTransactionOpen(int& open);
    // Asks the database to stop the statement that command SQL (Execute) is
    // running; that Execute then fails. With any != 0 the session's own
    // statements are stopped too (a rowset's batch, a commit), which may
    // cost the rows since the last commit point: for a process about to
    // end, so that the database runs nothing on for it. Safe to call from a
    // signal handler or another thread while the session lives. 1 when a
    // request went to the database; 0 when there was nothing to stop.
    virtual int CancelStatement(int any);
    // With a gate (not owned; null, the default, for none) the session's own
    // batches commit only when the gate allows; until then their rows stay
    // in one open transaction of the session's (never a script's, for
    // IsScriptTransactionOpen). A row refused meanwhile still leaves the rows
    // before it in that transaction. Not with the single transaction.
    virtual int SetCommitGate(CDbCommitGate* gate);
    // Commits the rows that the gate held, whatever it says now: 1 when they
    // are stored (or none were held); on 0 the error and
    // IsCommitOutcomeUnknown say what became of them. The held rows of a
    // session released without it are rolled back.
    virtual int CommitHeld();
    // independent := 1 when rows stored into table are checked by the
    // database against that table alone and take no value from a shared
    // counter (no foreign key to another table, no trigger or rule, no
    // identity or sequence default), so that loading them beside other rows
    // on other connections stores the same as loading them after those.
    virtual int IsTableIndependent(const char* table, int& independent);
};

class TAVRIN_API CDbCommand1 : public CDbObject {
public:
    // Runs sql (one or more statements; rows they return are dropped).
    // reserved must be 0. The rows rowsets have stored are committed first,
    // and sql runs outside any transaction of the provider's own, so that a
    // script's own BEGIN / COMMIT works; while such a transaction is open,
    // rowsets store their rows in it and commit nothing themselves.
    virtual int Execute(const char* sql, int reserved) = 0;
    // Opens table for insert or update. The rowset outlives the command.
    // Fails with the database's message when there is no such table.
    virtual int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) = 0;
};

// A table opened for writing. PrepareNewRow starts an insert row; values set
// without it belong to an update row, found by the table's primary key: the
// values of the key columns select the row, the other values set change it.
// An update fails when the table has no primary key, a key value is missing
// or NULL, or no row matches. Columns an insert row leaves unset take their
// defaults. Values are bound, never written into SQL, and the column's type
// converts them as the database converts text (SQLite: by affinity).
//
// A long column is one whose values are streamed: one whose declared type
// asks for binary data (for SQLite a type naming BLOB and no integer or text
// type). A column without a declared type is not long.
//
// Rows are committed in batches. Every CommitRow that returned 1 is kept
// once the rowset is finished or released, unless the batch fails to
// commit: then CommitRow (for the row that closes a batch) or Finish fails,
// and the error says that the batch's rows are gone.
//
// A provider may also learn of a row's refusal only at a later commit point
// (PostgreSQL sends rows in batches and hears back at the batch's end):
// then that later CommitRow or Finish fails with the refused row's error,
// GetFailedRowTag names the refused row, the rows before it are stored and
// none from it on, although CommitRow returned 1 for them. A row is thus
// acknowledged once CommitRow returned 1 and no later commit point of the
// rowset failed. A release without Finish stores the rows up to the first
// refused one, but cannot report a refusal: call Finish to know.
class TAVRIN_API CDbRowset1 : public CDbObject {
public:
    virtual int GetColumnCount(uint32_t& count) = 0;
    virtual int GetColumnNameAt(uint32_t index, std::string& name) = 0;
    // Fails when the table has no such column.
    virtual int GetColumnOrdinal(const char* column, uint32_t& ordinal) = 0;
    virtual int IsLongColumn(const char* column, int& isLong) = 0;
    // value may be null; a non-zero nullFlag stores NULL.
    virtual int SetColumnValue(const char* column, const char* value, int nullFlag) = 0;
    virtual int SetColumnValueAt(uint32_t ordinal, const char* value, int nullFlag) = 0;
    // The same with the value's length in bytes, so that every byte arrives
    // (NUL included). As for SetColumnValue, a null value stores NULL,
    // whatever length says; an empty value is a non-null pointer and length
    // 0. The default passes a value without NUL bytes to SetColumnValue and
    // fails any other.
    virtual int SetColumnBytes(const char* column, const char* value, uint32_t length, int nullFlag);
    // Sets values of the row from values[first] on, each as IsLongColumn and
    // then SetColumnBytes would: values[i] goes to the column named
    // columns[i]; a null name leaves its value unused. Stops at a long
    // column, whose value is left to the caller: next := its index, and the
    // caller goes on from next + 1; next := count when every value is set.
    // Fails at the first request that fails (next := its index). A caller
    // passes the same names row after row, so that a provider can find each
    // column where it found it for the row before. The default makes those
    // calls one by one.
    virtual int SetRowBytes(const char* const* columns, const CDbRowValue* values, uint32_t count,
                            uint32_t first, uint32_t& next);
    // Takes over the stream's reference whatever the result, and releases it
    // exactly once; the stream is read during CommitRow, in requests of at
    // least 64 KiB (or the rest of the value), and must deliver exactly size
    // bytes with S_OK (anything else fails the row, which is not stored).
    // nullFlag 1 stores NULL; stream null, size 0 and nullFlag 1 is a NULL
    // placeholder that a later call for the same column replaces. SQLite
    // binds a value of up to 64 KiB directly; a larger one is stored as size
    // zero bytes, then overwritten in place (so the table needs a rowid).
    // Memory then stays small when the long column's value is the last
    // non-empty one of the row; otherwise SQLite builds the zero-filled row
    // in memory.
    virtual int SetLongColumn(const char* column, ISequentialStream* stream, uint32_t size,
                              int nullFlag) = 0;
    // The same for a value of any column: a column that is not long stores
    // the streamed bytes as its own type stores text (SQLite: by affinity;
    // PostgreSQL: text, json, numbers... converted from the text, bytea as
    // the bytes). kind (a DB_VALUE_KIND) asks for a type of its own where
    // the column holds any type; providers whose columns have one type each
    // ignore it. The default passes the value to SetLongColumn.
    virtual int SetLongColumnAs(const char* column, ISequentialStream* stream, uint32_t size,
                                int nullFlag, int kind);
    virtual int PrepareNewRow() = 0;
    // Stores the row: inserted after PrepareNewRow, otherwise updated. The
    // row's values are cleared, whatever the result.
    virtual int CommitRow() = 0;
    // Makes every committed row durable (ends the pending batch). A rowset
    // released without Finish still keeps every row CommitRow acknowledged.
    virtual int Finish() = 0;

    // Tags the row being set (the operator passes its first script line).
    // Tags only grow from one row to the next. Does nothing by default.
    virtual void SetRowTag(uint64_t tag);
    // After CommitRow or Finish failed: tag := the tag of the first row that
    // is not stored (the failing row, or the first of a batch that could not
    // be committed), and 1; every row tagged before it is stored, none from
    // it on. 0 when the provider cannot tell (the default).
    virtual int GetFailedRowTag(uint64_t& tag);
    // Asks to let the rowset go without making its rows durable, for a
    // caller that opens another table's rowset next and keeps account of
    // what waits. 1 where the provider keeps the rows of all the session's
    // rowsets in one batch in the order they came: the rows this rowset
    // acknowledged then wait in the session, its release commits nothing,
    // and the next commit point of any rowset of the session (CommitRow,
    // Finish) or of a command (Execute) makes them durable or reports their
    // refusal, GetFailedRowTag of the rowset that meets it naming the row.
    // 0 (the default) where it does not: call Finish before the release.
    virtual int LeaveRowsPending();
};

// A forward-only read of one table.
class TAVRIN_API CDbCursor1 : public CDbObject {
public:
    virtual int GetColumnCount(uint32_t& count) = 0;
    virtual int GetColumnNameAt(uint32_t index, std::string& name) = 0;
    // Long as for a rowset; besides, a column that a type does not bind
    // (for SQLite one without a declared type) and that holds BLOB values
    // and nothing else (NULL aside) is read as long, so that a dump carries
    // its values as BLOB blocks that load back as the same BLOB values.
    virtual int IsLongColumnAt(uint32_t index, int& isLong) = 0;
    // Moves to the next row; hasRow := 0 after the last one.
    virtual int Next(int& hasRow) = 0;
    // The current row's value as text that reads back as the same value:
    // integers in decimal, reals in their shortest exact form (with ".0"
    // when integral; infinities as 1e999 and -1e999), text bytes unchanged;
    // a BLOB in a column that is not long comes back as its bytes.
    // nullFlag := 1 for NULL. Fails for a long column.
    virtual int GetValueAt(uint32_t index, std::string& value, int& nullFlag) = 0;
    // A stream over the current row's long value, read in pieces so that the
    // value is never held whole; size := its length in bytes. *stream is
    // null for NULL; a number in a long column streams its text form. The
    // caller releases the stream; read it before Next. Fails for a column
    // that is not long.
    virtual int OpenLongValueAt(uint32_t index, ISequentialStream** stream, uint64_t& size) = 0;
    // The current row's value's own type: kind := a DB_VALUE_KIND, or
    // DB_VALUE_AS_COLUMN where every value has its column's type (the
    // default). kept := 1 when the value, stored back as its column's values
    // usually are (GetValueAt's text for a column that is not long, the
    // long value's bytes through SetLongColumn for a long one), gets the
    // same type again; 0 when only SetLongColumnAs with kind keeps it.
    virtual int GetValueKindAt(uint32_t index, int& kind, int& kept);
    // The current row's values at once, as GetValueAt and GetValueKindAt
    // give them one by one, for a caller that reads every value of a row:
    // values := one entry per column, its bytes followed by a NUL (a long
    // column's entry is NULL and means nothing); kinds := one entry per
    // column, or null where every value has its column's type (kind
    // DB_VALUE_AS_COLUMN, kept 1). Both stay valid, and the bytes unchanged,
    // until the next Next or the cursor's release.
    virtual int GetRowValues(const CDbRowValue*& values, const CDbValueKind*& kinds) = 0;
};

// Connects to a database through a provider.
class TAVRIN_API CDbDataSource1 : public CComponentBase {
public:
    CDbDataSource1();
    ~CDbDataSource1() override;

    // provider: "sqlite" or "postgresql". source: an SQLite file path
    // (created when missing; always a path, never a URI) or ":memory:"; a
    // PostgreSQL connection string or URI. user and password may be empty
    // and are ignored by SQLite; the password is never logged or recorded.
    // On failure the error record (module "TavrinDb", unit "DbDataSource")
    // says why: an unknown provider, one not built in, or the database's
    // own text.
    int Connect(const char* provider, const char* source, const char* user, const char* password);
    // 1 after a Connect that failed because the database asked for a
    // password and none was given (none in password nor where the provider
    // looks for one itself): a host may ask its user and connect again.
    int IsPasswordNeeded() const;
    // The connection's session, with one reference for the caller.
    int CreateSession(CDbSession1** session);

private:
    CDbSession1* m_session = nullptr;
    bool m_passwordNeeded = false;
};

enum DB_KIND { DB_KIND_DATA_SOURCE = 1 };

// kind 1 creates a CDbDataSource1 with one reference for the caller; any
// other kind returns 0 and leaves *object alone.
TAVRIN_API int DbCreateInstance(int kind, CDbDataSource1** object);
