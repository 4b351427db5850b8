// The PostgreSQL provider's own cases, against the test server: where a
// failing batch row is found, long values in bounded memory, schema-qualified
// names, a lost connection, the single transaction and the schema script.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <memory>

#include "DbTestSupport.h"
#include "postgresql/PgCommon.h"
#include "PgTestSupport.h"
#include "DbMessages.h"

namespace {

class PgProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (PgTestServer().empty()) GTEST_SKIP() << kPgNoServer;
        m_source = PgFreshSchema(&m_schema);
        m_connection = Connect("postgresql", m_source);
        ASSERT_TRUE(m_connection.session);
    }
    CDbSession1* Session() { return m_connection.session.Get(); }
    void Exec(const std::string& sql) {
        ASSERT_EQ(Execute(Session(), sql), 1) << sql << ": " << Session()->GetLastError();
    }
    CTavrinRef<CDbRowset1> Rowset(const std::string& table) {
        CDbCommand1* raw = nullptr;
        EXPECT_EQ(Session()->CreateCommand(&raw), 1);
        CTavrinRef<CDbCommand1> command(raw);
        CDbRowset1* rowset = nullptr;
        EXPECT_EQ(command->OpenRowset(&rowset, table.c_str(), 0, 0), 1) << Session()->GetLastError();
        return CTavrinRef<CDbRowset1>(rowset);
    }

    std::string m_source;
    std::string m_schema;
    CConnection m_connection;
};

// Peak resident memory of this process so far, in bytes.
size_t PeakRss() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// A stream that makes TestBytes-like bytes as it is read, hashing them, so
// that the value never exists whole.
class CGeneratedStream final : public ISequentialStream {
public:
    explicit CGeneratedStream(uint64_t size) : m_size(size), m_hash(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_hash.get(), EVP_sha256(), nullptr);
    }
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(count, m_size - m_offset));
        unsigned char* out = static_cast<unsigned char*>(buffer);
        for (ULONG i = 0; i < n; ++i) {
            m_state = m_state * 1103515245u + 12345u;
            out[i] = static_cast<unsigned char>((m_state >> 16) ^ (m_offset + i));
        }
        EVP_DigestUpdate(m_hash.get(), out, n);
        m_offset += n;
        if (read) *read = n;
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_FAIL; }
    std::string Digest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_hash.get(), digest, &length);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 15];
        }
        return hex;
    }

private:
    struct CFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    uint64_t m_size;
    uint64_t m_offset = 0;
    uint32_t m_state = 7;
    ULONG m_references = 1;
    std::unique_ptr<EVP_MD_CTX, CFree> m_hash;
};

}  // namespace

TEST_F(PgProviderTest, ARefusedBatchRowIsNamedAndTheRowsBeforeItAreStored) {
    struct Case {
        const char* what;
        int rows;
        int bad;  // 0-based index of the refused row
        const char* state;
    } const cases[] = {
        {"check in the middle of a small batch", 5, 2, "23514"},
        {"duplicate deep in a large batch", 3000, 1777, "23505"},
        {"first row", 40, 0, "23514"},
        {"last row", 40, 39, "23505"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DROP TABLE IF EXISTS t; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'bad'))");
        CTavrinRef<CDbRowset1> rowset = Rowset("t");
        int acknowledged = 0;
        for (int i = 0; i < c.rows; ++i) {
            const bool bad = i == c.bad;
            const std::string id = std::to_string(bad && std::string(c.state) == "23505" ? 1 : i + 1);
            const std::string v = bad && std::string(c.state) == "23514" ? "bad" : "line " + id;
            rowset->SetRowTag(100 + i);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", id.c_str(), 0);
            rowset->SetColumnValue("v", v.c_str(), 0);
            if (!rowset->CommitRow()) break;
            ++acknowledged;
        }
        const bool failedLater = acknowledged == c.rows;
        if (failedLater) {
            EXPECT_EQ(rowset->Finish(), 0);
        }
        uint64_t tag = 0;
        ASSERT_EQ(rowset->GetFailedRowTag(tag), 1);
        EXPECT_EQ(tag, static_cast<uint64_t>(100 + c.bad));
        EXPECT_NE(Session()->GetLastError().find(std::string("(SQLSTATE ") + c.state + ")"),
                  std::string::npos)
            << Session()->GetLastError();
        rowset.Reset();
        const std::vector<CRow> rows = ReadTable(Session(), "t");
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.bad));
        for (int i = 0; i < c.bad; ++i) ASSERT_EQ(rows[i][0], CValue(std::to_string(i + 1)));
    }
}

TEST_F(PgProviderTest, ALongValueStreamsInAndOutByteExactInBoundedMemory) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BYTEA)");
    const uint64_t size = 48 * 1024 * 1024;
    const size_t before = PeakRss();
    CGeneratedStream source(size);
    {
        CTavrinRef<CDbRowset1> rowset = Rowset("t");
        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
        ASSERT_EQ(rowset->SetColumnValue("note", "a\ttab", 0), 1);
        ASSERT_EQ(rowset->SetLongColumn("data", &source, static_cast<uint32_t>(size), 0), 1);
        ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
        ASSERT_EQ(rowset->Finish(), 1);
    }
    CDbCursor1* raw = nullptr;
    ASSERT_EQ(Session()->OpenCursor("t", &raw), 1) << Session()->GetLastError();
    CTavrinRef<CDbCursor1> cursor(raw);
    int hasRow = 0;
    ASSERT_EQ(cursor->Next(hasRow), 1);
    ASSERT_EQ(hasRow, 1);
    std::string note;
    int nullFlag = 1;
    ASSERT_EQ(cursor->GetValueAt(1, note, nullFlag), 1);
    EXPECT_EQ(note, "a\ttab");
    ISequentialStream* stream = nullptr;
    uint64_t stored = 0;
    ASSERT_EQ(cursor->OpenLongValueAt(2, &stream, stored), 1) << Session()->GetLastError();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stored, size);
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
    std::vector<char> piece(65536);
    ULONG read = 0;
    uint64_t total = 0;
    while (stream->Read(piece.data(), static_cast<ULONG>(piece.size()), &read) == S_OK && read > 0) {
        EVP_DigestUpdate(hash, piece.data(), read);
        total += read;
    }
    stream->Release();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash, digest, &length);
    EVP_MD_CTX_free(hash);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(hex, source.Digest());
    // Neither way held the value whole. (AddressSanitizer keeps freed blocks
    // in quarantine, so there the figure says nothing.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(PeakRss() - before, size / 2);
#else
    (void)before;
#endif
}

TEST_F(PgProviderTest, AValueTooBigFailsBeforeSendingAndTheSessionGoesOn) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BYTEA)");
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    CCountingStream huge("");
    rowset->SetRowTag(9);
    rowset->PrepareNewRow();
    rowset->SetColumnValue("id", "1", 0);
    ASSERT_EQ(rowset->SetLongColumn("data", &huge, static_cast<uint32_t>(kPgMaxFieldBytes + 1), 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 0);
    EXPECT_EQ(Session()->GetLastError(), std::string(DbMessage::kDbValueTooBig) + "data");
    EXPECT_TRUE(huge.requests.empty());
    EXPECT_EQ(huge.References(), 0u);
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 9u);
    rowset->PrepareNewRow();
    rowset->SetColumnValue("id", "2", 0);
    ASSERT_EQ(rowset->CommitRow(), 1);
    ASSERT_EQ(rowset->Finish(), 1);
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{CRow{"2", CValue()}}));
}

TEST_F(PgProviderTest, SchemaQualifiedAndQuotedNamesReachTheirTables) {
    Exec("CREATE SCHEMA " + m_schema + "_other; CREATE TABLE " + m_schema +
         "_other.\"Mixed Case\"(id INTEGER PRIMARY KEY, \"Value\" TEXT)");
    const std::string name = m_schema + "_other.Mixed Case";
    {
        CTavrinRef<CDbRowset1> rowset = Rowset(name);
        std::string column;
        ASSERT_EQ(rowset->GetColumnNameAt(1, column), 1);
        EXPECT_EQ(column, "Value");
        rowset->PrepareNewRow();
        rowset->SetColumnValue("id", "1", 0);
        rowset->SetColumnValue("value", "it's \"quoted\"", 0);  // a column found ignoring case
        ASSERT_EQ(rowset->CommitRow(), 1);
        ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    }
    EXPECT_EQ(ReadTable(Session(), name), (std::vector<CRow>{CRow{"1", "it's \"quoted\""}}));
    // Only the search path's tables are listed; a missing one fails in the
    // server's words.
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_TRUE(names.empty());
    CDbCommand1* raw = nullptr;
    ASSERT_EQ(Session()->CreateCommand(&raw), 1);
    CTavrinRef<CDbCommand1> command(raw);
    CDbRowset1* missing = nullptr;
    EXPECT_EQ(command->OpenRowset(&missing, "nope; DROP TABLE x", 0, 0), 0);
    EXPECT_EQ(Session()->GetLastError(),
              "relation \"nope; DROP TABLE x\" does not exist (SQLSTATE 42P01)");
}

TEST_F(PgProviderTest, ALostConnectionFailsTheLoadAtTheNextCommitPoint) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE TABLE me AS SELECT pg_backend_pid()::text AS pid");
    const std::vector<CRow> me = ReadTable(Session(), "me");
    ASSERT_EQ(me.size(), 1u);
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    int stored = 1;
    for (int i = 1; i <= 50000 && stored; ++i) {
        if (i == 100) {
            CConnection other = Connect("postgresql", m_source);
            ASSERT_EQ(Execute(other.session.Get(), "SELECT pg_terminate_backend(" + *me[0][0] + ")"), 1);
        }
        rowset->PrepareNewRow();
        const std::string id = std::to_string(i);
        rowset->SetColumnValue("id", id.c_str(), 0);
        rowset->SetColumnValue("v", "some text to fill the pipe", 0);
        stored = rowset->CommitRow();
    }
    if (stored) stored = rowset->Finish();
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(Session()->GetLastError().empty());
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
}

TEST_F(PgProviderTest, TheSingleTransactionIsAllOrNothing) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "released");
        CConnection connection = Connect("postgresql", m_source);
        CDbSession1* session = connection.session.Get();
        ASSERT_EQ(session->BeginSingleTransaction(), 1) << session->GetLastError();
        ASSERT_EQ(session->SetLockTimeout(2000), 1) << session->GetLastError();
        {
            CDbCommand1* raw = nullptr;
            ASSERT_EQ(session->CreateCommand(&raw), 1);
            CTavrinRef<CDbCommand1> command(raw);
            for (const char* sql : {"COMMIT", "select 1; /* ; */ begin", "END",
                                    "PREPARE TRANSACTION 'x'"}) {
                EXPECT_EQ(command->Execute(sql, 0), 0) << sql;
                EXPECT_EQ(session->GetLastError().rfind(DbMessage::kDbTransactionInSingle, 0), 0u);
            }
            ASSERT_EQ(command->Execute("CREATE TABLE u(a INTEGER); SELECT 'COMMIT'", 0), 1)
                << session->GetLastError();
            CDbRowset1* rowset = nullptr;
            ASSERT_EQ(command->OpenRowset(&rowset, "t", 0, 0), 1);
            CTavrinRef<CDbRowset1> rows(rowset);
            for (int i = 1; i <= 12000; ++i) {  // more than one batch
                rows->PrepareNewRow();
                rows->SetColumnValue("id", std::to_string(i).c_str(), 0);
                ASSERT_EQ(rows->CommitRow(), 1);
            }
            ASSERT_EQ(rows->Finish(), 1);
        }
        if (commit) {
            ASSERT_EQ(session->CommitSingleTransaction(), 1) << session->GetLastError();
        }
        connection = CConnection();
        std::vector<std::string> names;
        ASSERT_EQ(Session()->GetTableNames(names), 1);
        EXPECT_EQ(names.size(), commit ? 2u : 1u);
        EXPECT_EQ(ReadTable(Session(), "t").size(), commit ? 12000u : 0u);
    }
}

TEST_F(PgProviderTest, TheSchemaScriptRecreatesTablesInForeignKeyOrder) {
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL);"
         "CREATE TABLE child(id INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
         "parent INTEGER REFERENCES parent(id) ON DELETE CASCADE, "
         "n NUMERIC(5,2) DEFAULT 1.5 NOT NULL CHECK (n > 0), code TEXT UNIQUE, data BYTEA);"
         "CREATE INDEX child_n ON child(n DESC);"
         "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;"
         "CREATE TRIGGER child_touch BEFORE INSERT ON child FOR EACH ROW EXECUTE FUNCTION touch();"
         "CREATE VIEW named AS SELECT c.id, p.name FROM child c JOIN parent p ON p.id = c.parent");
    CDbSchemaScript script;
    ASSERT_EQ(Session()->GetSchemaScript({}, script), 1) << Session()->GetLastError();
    EXPECT_EQ(script.tables, (std::vector<std::string>{"parent", "child"}));
    EXPECT_EQ(script.drop, (std::vector<std::string>{"DROP VIEW IF EXISTS \"named\"",
                                                     "DROP TABLE IF EXISTS \"child\"",
                                                     "DROP TABLE IF EXISTS \"parent\""}));
    ASSERT_EQ(script.create.size(), 2u);
    EXPECT_EQ(script.create[1],
              "CREATE TABLE \"child\" (\"id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
              "\"parent\" integer, \"n\" numeric(5,2) DEFAULT 1.5 NOT NULL, \"code\" text, "
              "\"data\" bytea, CONSTRAINT \"child_pkey\" PRIMARY KEY (id), "
              "CONSTRAINT \"child_code_key\" UNIQUE (code), CONSTRAINT \"child_n_check\" CHECK "
              "((n > (0)::numeric)))");
    EXPECT_EQ(script.finish,
              (std::vector<std::string>{
                  "CREATE INDEX child_n ON \"child\" USING btree (n DESC)",
                  "ALTER TABLE \"child\" ADD CONSTRAINT \"child_parent_fkey\" FOREIGN KEY (parent) "
                  "REFERENCES parent(id) ON DELETE CASCADE",
                  "CREATE TRIGGER child_touch BEFORE INSERT ON \"child\" FOR EACH ROW EXECUTE FUNCTION "
                  "touch()",
                  "CREATE VIEW \"named\" AS  SELECT c.id,\n    p.name\n   FROM (child c\n     JOIN parent p "
                  "ON ((p.id = c.parent)))"}));

    // Run twice into another schema (the second time dropping first), and
    // that schema's script is the same.
    std::string schema;
    CConnection target = Connect("postgresql", PgFreshSchema(&schema));
    ASSERT_EQ(Execute(target.session.Get(),
                      "CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS "
                      "$$BEGIN RETURN NEW; END$$"),
              1);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> statements = script.drop;
        statements.insert(statements.end(), script.create.begin(), script.create.end());
        statements.insert(statements.end(), script.finish.begin(), script.finish.end());
        for (const std::string& statement : statements)
            ASSERT_EQ(Execute(target.session.Get(), statement), 1)
                << statement << ": " << target.session->GetLastError();
    }
    CDbSchemaScript again;
    ASSERT_EQ(target.session->GetSchemaScript({}, again), 1);
    EXPECT_EQ(again.tables, script.tables);
    EXPECT_EQ(again.create, script.create);
    EXPECT_EQ(again.finish, script.finish);
}

TEST(PgTransactionWordTest, FindsTransactionStatementsOutsideQuotesAndComments) {
    const struct {
        const char* sql;
        const char* word;
    } cases[] = {
        {"begin", "BEGIN"},
        {"  -- c\n/* nested /* x */ ; */ Commit work", "COMMIT"},
        {"SELECT 1; rollback", "ROLLBACK"},
        {"ROLLBACK TO SAVEPOINT a; SAVEPOINT b; RELEASE b; rollback  to a", ""},
        {"ROLLBACK PREPARED 'x'", "ROLLBACK"},
        {"start transaction", "START"},
        {"PREPARE TRANSACTION 'x'", "PREPARE TRANSACTION"},
        {"PREPARE q AS SELECT 1", ""},
        {"SELECT 'a; commit'", ""},
        {"SELECT E'\\'; commit'", ""},
        {"SELECT \"x; end\"", ""},
        {"DO $$BEGIN PERFORM 1; END$$", ""},
        {"DO $f$ ; commit $f$; SELECT $1", ""},
        {"CREATE TABLE begin_x(a INT); SELECT 2", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PgTransactionWord(c.sql), c.word) << c.sql;
}

TEST_F(PgProviderTest, TextArrivesExactlyInTheClientEncoding) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    const struct {
        const char* encoding;
        std::string value;
    } cases[] = {
        // Second bytes that are a backslash (0x835C, 0x955C), before letters
        // that would make an escape of them.
        {"SJIS", "\x83\x5Cn\x95\x5Ct\\\x8E\xA6\x83\x5C"},
        {"SJIS", "a\\b\tc\nd\re\\N\\."},
        {"UTF8", "\xE3\x82\xBD\\x\t\xC3\xA9"},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string source = m_source;
        source.replace(source.find("client_encoding=SJIS"), 20, std::string("client_encoding=") + c.encoding);
        CConnection connection = Connect("postgresql", source);
        ASSERT_TRUE(connection.session);
        const std::string key = std::to_string(++id);
        {
            CDbCommand1* raw = nullptr;
            ASSERT_EQ(connection.session->CreateCommand(&raw), 1);
            CTavrinRef<CDbCommand1> command(raw);
            CDbRowset1* opened = nullptr;
            ASSERT_EQ(command->OpenRowset(&opened, "t", 0, 0), 1);
            CTavrinRef<CDbRowset1> rowset(opened);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", key.c_str(), 0);
            rowset->SetColumnValue("v", c.value.c_str(), 0);
            ASSERT_EQ(rowset->CommitRow(), 1);
            ASSERT_EQ(rowset->Finish(), 1) << connection.session->GetLastError();
        }
        const std::vector<CRow> rows = ReadTable(connection.session.Get(), "t");
        ASSERT_EQ(rows.size(), static_cast<size_t>(id));
        EXPECT_EQ(rows.back(), (CRow{key, c.value}));
    }
}

TEST(PgConnectTest, UserAndPasswordAreParametersOfTheirOwnAndNeverShown) {
    if (PgTestServer().empty()) GTEST_SKIP() << kPgNoServer;
    const struct {
        const char* user;
        const char* password;
        const char* message;  // empty: connects
    } cases[] = {
        {"", "", ""},
        {"tavrin", "s3cret dbname=other", ""},  // trust: the password is not asked for
        {"tavrin dbname=postgres", "s3cret",
         "role \"tavrin dbname=postgres\" does not exist"},
        {"nobody_here", "s3cret' user='tavrin", "role \"nobody_here\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        CDbDataSource1* raw = nullptr;
        ASSERT_EQ(DbCreateInstance(DB_KIND_DATA_SOURCE, &raw), 1);
        CTavrinRef<CDbDataSource1> dataSource(raw);
        const int connected =
            dataSource->Connect("postgresql", PgTestServer().c_str(), c.user, c.password);
        const std::string message = dataSource->GetErrorRecord().message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        if (*c.message == '\0') {
            EXPECT_EQ(connected, 1) << message;
            continue;
        }
        EXPECT_EQ(connected, 0);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(PgProviderTest, CursorValuesReadBackAsTheSameValues) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, r DOUBLE PRECISION, f REAL, n NUMERIC, b BOOLEAN)");
    Exec("INSERT INTO t VALUES "
         "(1, E'tab\\there\\nline\\\\back\\rcr\\b\\f' || chr(11), 3, 0.1, 12.50, true), "
         "(2, '\\N', 'Infinity', '-Infinity', NULL, false), "
         "(3, '', 1e300, 1.5e-7, -0.001, NULL), "
         "(4, NULL, '-0', 16777216, 1e20, true)");
    EXPECT_EQ(ReadTable(Session(), "t"),
              (std::vector<CRow>{
                  CRow{"1", "tab\there\nline\\back\rcr\b\f\v", "3.0", "0.1", "12.50", "t"},
                  CRow{"2", "\\N", "Infinity", "-Infinity", CValue(), "f"},
                  CRow{"3", "", "1e+300", "1.5e-07", "-0.001", CValue()},
                  CRow{"4", CValue(), "-0.0", "1.6777216e+07", "100000000000000000000", "t"}}));
}

TEST_F(PgProviderTest, AnotherStatementEndsAStreamingCursorClearly) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 50000)");
    CDbCursor1* raw = nullptr;
    ASSERT_EQ(Session()->OpenCursor("t", &raw), 1);
    CTavrinRef<CDbCursor1> cursor(raw);
    int hasRow = 0;
    ASSERT_EQ(cursor->Next(hasRow), 1);
    ASSERT_EQ(hasRow, 1);
    Exec("INSERT INTO t VALUES (0)");
    EXPECT_EQ(cursor->Next(hasRow), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbCursorAbandoned);
    cursor.Reset();
    EXPECT_EQ(ReadTable(Session(), "t").size(), 50001u);
}

TEST_F(PgProviderTest, StreamedLongValuesInsertAndUpdateByKeyOrFailWithoutARow) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, n NUMERIC(6,2), data BYTEA)");
    const std::string first = TestBytes(300000, 1);
    const std::string second = TestBytes(200001, 2);
    struct Case {
        const char* what;
        bool insert;
        const char* id;
        const std::string* bytes;
        size_t failAfter;      // SIZE_MAX: the stream delivers everything
        const char* error;     // empty: stored
    } const cases[] = {
        {"insert", true, "1", &first, SIZE_MAX, ""},
        {"update by key", false, "1", &second, SIZE_MAX, ""},
        {"update of no row", false, "9", &first, SIZE_MAX, DbMessage::kDbNoRowMatched},
        {"stream fails half-way", true, "2", &first, 150000, DbMessage::kDbStreamFailed},
        {"duplicate key", true, "1", &first, SIZE_MAX, "(SQLSTATE 23505)"},
    };
    CTavrinRef<CDbRowset1> rowset = Rowset("t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCountingStream stream(*c.bytes);
        if (c.failAfter != SIZE_MAX) stream.FailAfter(c.failAfter, E_FAIL);
        if (c.insert) rowset->PrepareNewRow();
        rowset->SetColumnValue("id", c.id, 0);
        rowset->SetColumnValue("n", "12.345", 0);
        ASSERT_EQ(rowset->SetLongColumn("data", &stream, static_cast<uint32_t>(c.bytes->size()), 0), 1);
        const int stored = rowset->CommitRow();
        EXPECT_EQ(stream.References(), 0u);
        EXPECT_EQ(stream.releases, 1);
        if (*c.error == '\0') {
            EXPECT_EQ(stored, 1) << Session()->GetLastError();
            for (const ULONG request : stream.requests) EXPECT_GE(request, 65536u);
        } else {
            EXPECT_EQ(stored, 0);
            EXPECT_NE(Session()->GetLastError().find(c.error), std::string::npos)
                << Session()->GetLastError();
        }
    }
    ASSERT_EQ(rowset->Finish(), 1);
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{CRow{"1", "12.35", second}}));
}

TEST_F(PgProviderTest, AFailureInTheSingleTransactionStoresNothingAndSaysSo) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    ASSERT_EQ(Session()->BeginSingleTransaction(), 1);
    {
        CTavrinRef<CDbRowset1> rowset = Rowset("t");
        uint64_t tag = 10;
        for (const int id : {1, 2, 1, 3}) {  // the second 1 is refused at the batch's end
            rowset->SetRowTag(tag++);
            rowset->PrepareNewRow();
            rowset->SetColumnValue("id", std::to_string(id).c_str(), 0);
            ASSERT_EQ(rowset->CommitRow(), 1);
        }
        EXPECT_EQ(rowset->Finish(), 0);
        ASSERT_EQ(rowset->GetFailedRowTag(tag), 1);
        EXPECT_EQ(tag, 12u);
    }
    // A statement of the script's that fails aborts the transaction: its
    // commit stores nothing and says why.
    EXPECT_EQ(Execute(Session(), "SELECT 1/0"), 0);
    EXPECT_EQ(Session()->CommitSingleTransaction(), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbCommitRolledBack);
    EXPECT_TRUE(ReadTable(Session(), "t").empty());
    // The session goes on.
    EXPECT_EQ(Session()->BeginSingleTransaction(), 1) << Session()->GetLastError();
    EXPECT_EQ(Session()->CommitSingleTransaction(), 1) << Session()->GetLastError();
}

TEST_F(PgProviderTest, ACompressedLongValueReadsBackInPieces) {
    const size_t size = 24 * 1024 * 1024;  // past the size from which it is copied first
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BYTEA); INSERT INTO t SELECT 1, "
         "decode(repeat('0123456789abcdef', " + std::to_string(size / 8) + "), 'hex')");
    std::string expected;
    for (size_t i = 0; i < size / 8; ++i) expected += "\x01\x23\x45\x67\x89\xab\xcd\xef";
    for (int pass = 0; pass < 2; ++pass) {  // the copy of the first read is replaced
        const std::vector<CRow> rows = ReadTable(Session(), "t", 100000);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(Sha256(rows[0][1].value_or("NULL")), Sha256(expected));
    }
}
