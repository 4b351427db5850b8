// The provider suite at the interface itself: rowsets (columns, the NULL
// rule, updates by key, long values and their streams, refused rows and
// commit points, the order rows arrive in) and cursors (table names, exact
// value texts, long values in pieces), on every provider unchanged. Where
// engines really differ, the test asks the provider's setup.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DbMessages.h"
#include "GeneratedStream.h"
#include "ProviderSuite.h"

namespace {

CRow Row(std::initializer_list<CValue> values) { return CRow(values); }

}  // namespace

TEST_P(ProviderSuite, RowsetDescribesTheTableAndRefusesWhatItLacks) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), price DOUBLE PRECISION, "
         "data BLOB, counter BIGINT, note TEXT, amount NUMERIC)");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    ASSERT_TRUE(rowset);
    const std::vector<std::pair<std::string, int>> expected = {
        {"id", 0}, {"name", 0}, {"price", 0}, {"data", 1}, {"counter", 0}, {"note", 0}, {"amount", 0}};
    uint32_t count = 0;
    ASSERT_EQ(rowset->GetColumnCount(count), 1);
    ASSERT_EQ(count, expected.size());
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        ASSERT_EQ(rowset->GetColumnNameAt(i, name), 1);
        EXPECT_EQ(name, expected[i].first);
        int isLong = -1;
        ASSERT_EQ(rowset->IsLongColumn(name.c_str(), isLong), 1);
        EXPECT_EQ(isLong, expected[i].second) << name;
        uint32_t ordinal = 99;
        ASSERT_EQ(rowset->GetColumnOrdinal(name.c_str(), ordinal), 1);
        EXPECT_EQ(ordinal, i);
    }
    uint32_t ordinal = 0;
    EXPECT_EQ(rowset->GetColumnOrdinal("PRICE", ordinal), 1);  // SQL names ignore case
    EXPECT_EQ(ordinal, 2u);
    EXPECT_EQ(rowset->GetColumnOrdinal("nope", ordinal), 0);
    EXPECT_EQ(Session()->GetLastError(), std::string(DbMessage::kDbUnknownColumn) + "nope");
    int isLong = 0;
    EXPECT_EQ(rowset->IsLongColumn("nope", isLong), 0);
    EXPECT_EQ(rowset->SetColumnValue("nope", "1", 0), 0);
    EXPECT_EQ(rowset->SetColumnValueAt(count, "1", 0), 0);
    std::string name;
    EXPECT_EQ(rowset->GetColumnNameAt(count, name), 0);

    CDbCommand1* command = nullptr;
    ASSERT_EQ(Session()->CreateCommand(&command), 1);
    CTavrinRef<CDbCommand1> owner(command);
    CDbRowset1* missing = nullptr;
    EXPECT_EQ(command->OpenRowset(&missing, "missing", 0, 0), 0);
    EXPECT_EQ(missing, nullptr);
    // The database's own words, which name the table.
    EXPECT_NE(Session()->GetLastError().find("missing"), std::string::npos)
        << Session()->GetLastError();
}

// One rule for every call that sets a value: a null value (or a non-zero
// flag) is NULL, whatever the length says; an empty value is not.
TEST_P(ProviderSuite, ValuesWithTheirLengthArriveWholeAndNoValueIsNull) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)");
    const std::string withNul("ab\0cd", 5);
    struct CCase {
        const char* what;
        const char* value;
        uint32_t length;
        int nullFlag;
        CValue stored;
    };
    const std::vector<CCase> cases = {
        {"only length bytes count", "xyz", 2, 0, "xy"},
        {"no value, no length: NULL", nullptr, 0, 0, CValue()},
        {"no value, a length: NULL", nullptr, 3, 0, CValue()},
        {"empty, not NULL", "", 0, 0, ""},
        {"the flag wins", "abc", 3, 1, CValue()},
        {"a flag of 7 counts", "abc", 3, 7, CValue()},
    };
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    int id = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = std::to_string(++id);
        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        ASSERT_EQ(rowset->SetColumnBytes("id", key.c_str(), static_cast<uint32_t>(key.size()), 0), 1);
        ASSERT_EQ(rowset->SetColumnBytes("v", c.value, c.length, c.nullFlag), 1);
        ASSERT_EQ(rowset->SetColumnBytes("b", c.value, c.length, c.nullFlag), 1);
        ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    }
    // Every byte arrives, NUL included, where the column's type holds it.
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnBytes("id", "99", 2, 0), 1);
    if (GetParam().textHoldsNul) ASSERT_EQ(rowset->SetColumnBytes("v", withNul.data(), 5, 0), 1);
    ASSERT_EQ(rowset->SetColumnBytes("b", withNul.data(), 5, 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    // The same rule for an update row.
    ASSERT_EQ(rowset->SetColumnBytes("id", "1", 1, 0), 1);
    ASSERT_EQ(rowset->SetColumnBytes("v", nullptr, 0, 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    EXPECT_EQ(rowset->SetColumnBytes("nope", "x", 1, 0), 0);
    EXPECT_EQ(Session()->GetLastError(), std::string(DbMessage::kDbUnknownColumn) + "nope");
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();

    const std::vector<CRow> rows = ReadTable(Session(), "t");
    ASSERT_EQ(rows.size(), cases.size() + 1);
    EXPECT_EQ(rows[0], Row({"1", CValue(), "xy"}));
    for (size_t i = 1; i < cases.size(); ++i)
        EXPECT_EQ(rows[i], Row({std::to_string(i + 1), cases[i].stored, cases[i].stored})) << cases[i].what;
    EXPECT_EQ(rows.back(), Row({"99", GetParam().textHoldsNul ? CValue(withNul) : CValue(), withNul}));
}

// A row set at once is set as the calls value by value set it (the
// default), also when the names change places from row to row, differ in
// case, skip a value, stop at a long column or name no column.
TEST_P(ProviderSuite, ARowSetAtOnceIsSetAsValueByValue) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB, n INTEGER)");
    Exec("CREATE TABLE d(id INTEGER PRIMARY KEY, v TEXT, b BLOB, n INTEGER)");
    const std::string odd = GetParam().textHoldsNul ? std::string("x\0y", 3) : std::string("x\ty");
    struct CCase {
        std::vector<const char*> names;
        std::vector<CDbRowValue> values;
        uint32_t first;
        int result;
        uint32_t next;
    };
    const CCase cases[] = {
        {{"id", "v", "n"}, {{"1", 1, 0}, {odd.data(), 3, 0}, {"7", 1, 0}}, 0, 1, 3},
        {{"n", "id", "v"}, {{"8", 1, 0}, {"2", 1, 0}, {nullptr, 0, 1}}, 0, 1, 3},
        {{"ID", nullptr, "V"}, {{"3", 1, 0}, {"unused", 6, 0}, {"abc", 2, 0}}, 0, 1, 3},
        {{"id", "b", "v"}, {{"4", 1, 0}, {"blob", 4, 0}, {"after", 5, 0}}, 0, 1, 1},
        {{"b", "id", "v"}, {{"blob", 4, 0}, {"5", 1, 0}, {"after", 5, 0}}, 1, 1, 3},
        {{"id", "nope", "v"}, {{"6", 1, 0}, {"x", 1, 0}, {"y", 1, 0}}, 0, 0, 1},
        {{"id", "v", "n"}, {{"7", 1, 0}, {"", 0, 0}, {nullptr, 0, 0}}, 0, 1, 3},
    };
    CTavrinRef<CDbRowset1> atOnce = OpenRowset("t");
    CTavrinRef<CDbRowset1> byValue = OpenRowset("d");
    for (const CCase& c : cases) {
        for (CDbRowset1* rowset : {atOnce.Get(), byValue.Get()}) {
            SCOPED_TRACE(std::string(rowset == atOnce.Get() ? "at once, " : "by value, ") +
                         "case " + std::to_string(&c - cases + 1));
            ASSERT_EQ(rowset->PrepareNewRow(), 1);
            const uint32_t count = static_cast<uint32_t>(c.names.size());
            uint32_t next = 99;
            const int result =
                rowset == atOnce.Get()
                    ? rowset->SetRowBytes(c.names.data(), c.values.data(), count, c.first, next)
                    : rowset->CDbRowset1::SetRowBytes(c.names.data(), c.values.data(), count,
                                                      c.first, next);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(next, c.next);
            if (!result) {
                EXPECT_EQ(Session()->GetLastError(),
                          std::string(DbMessage::kDbUnknownColumn) + "nope");
            }
            ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
        }
    }
    ASSERT_EQ(atOnce->Finish(), 1) << Session()->GetLastError();
    ASSERT_EQ(byValue->Finish(), 1) << Session()->GetLastError();
    atOnce.Reset();
    byValue.Reset();
    const std::vector<CRow> expected = {
        Row({"1", odd, CValue(), "7"}),   Row({"2", CValue(), CValue(), "8"}),
        Row({"3", "ab", CValue(), CValue()}), Row({"4", CValue(), CValue(), CValue()}),
        Row({"5", "after", CValue(), CValue()}), Row({"6", CValue(), CValue(), CValue()}),
        Row({"7", "", CValue(), CValue()})};  // empty is empty, no value is NULL
    EXPECT_EQ(ReadTable(Session(), "t"), expected);
    EXPECT_EQ(ReadTable(Session(), "d"), expected);
}

TEST_P(ProviderSuite, UpdateFindsItsRowByThePrimaryKeyOrFailsClearly) {
    Exec("CREATE TABLE t(a INTEGER, b TEXT, c TEXT, PRIMARY KEY(b, a))");
    Exec("INSERT INTO t VALUES (1, 'x', 'one'), (2, 'x', 'two'), (1, 'y', 'three')");
    Exec("CREATE TABLE nokey(a INTEGER, b TEXT)");
    Exec("INSERT INTO nokey VALUES (1, 'x')");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");

    // Values set without PrepareNewRow form an update row.
    ASSERT_EQ(rowset->SetColumnValue("a", "2", 0), 1);
    ASSERT_EQ(rowset->SetColumnValue("b", "x", 0), 1);
    ASSERT_EQ(rowset->SetColumnValue("c", "TWO", 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();

    struct Case {
        std::vector<std::pair<const char*, const char*>> values;
        std::string error;
    } failures[] = {
        {{{"a", "3"}, {"b", "x"}, {"c", "none"}}, DbMessage::kDbNoRowMatched},
        {{{"a", "1"}, {"c", "half a key"}}, std::string(DbMessage::kDbKeyValueMissing) + "b"},
        {{{"a", nullptr}, {"b", "x"}, {"c", "null key"}}, std::string(DbMessage::kDbKeyValueMissing) + "a"},
    };
    for (const Case& c : failures) {
        for (const auto& [column, value] : c.values)
            ASSERT_EQ(rowset->SetColumnValue(column, value, value == nullptr), 1);
        EXPECT_EQ(rowset->CommitRow(), 0);
        EXPECT_EQ(Session()->GetLastError(), c.error);
    }
    // Only the key: nothing changes, but the row must exist.
    ASSERT_EQ(rowset->SetColumnValue("a", "1", 0), 1);
    ASSERT_EQ(rowset->SetColumnValue("b", "y", 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();
    Exec("CREATE VIEW ordered AS SELECT a, b, c FROM t ORDER BY a, b");
    EXPECT_EQ(ReadTable(Session(), "ordered"),
              (std::vector<CRow>{Row({"1", "x", "one"}), Row({"1", "y", "three"}), Row({"2", "x", "TWO"})}));

    CTavrinRef<CDbRowset1> noKey = OpenRowset("nokey");
    ASSERT_EQ(noKey->SetColumnValue("a", "1", 0), 1);
    ASSERT_EQ(noKey->SetColumnValue("b", "changed", 0), 1);
    EXPECT_EQ(noKey->CommitRow(), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbNoPrimaryKey);
    noKey.Reset();
    EXPECT_EQ(ReadTable(Session(), "nokey"), (std::vector<CRow>{Row({"1", "x"})}));
}

TEST_P(ProviderSuite, OddIdentifiersAreQuotedAndValuesNeverBecomeSql) {
    const bool quote = GetParam().quoteInTableName;
    const std::string table = quote ? "a\"b c" : "a b c";
    const std::string quoted = quote ? "\"a\"\"b c\"" : "\"a b c\"";
    Exec("CREATE TABLE " + quoted + "(\"x y\" INTEGER PRIMARY KEY, \"c\"\"d\" TEXT, \"select\" TEXT)");
    CTavrinRef<CDbRowset1> rowset = OpenRowset(table.c_str());
    ASSERT_TRUE(rowset);
    const std::string hostile = "'); DROP TABLE " + quoted + "; --";
    ASSERT_EQ(Insert(rowset.Get(), {{"x y", "1"}, {"c\"d", hostile.c_str()}, {"select", "from"}}), 1)
        << Session()->GetLastError();
    ASSERT_EQ(rowset->SetColumnValue("x y", "1", 0), 1);
    ASSERT_EQ(rowset->SetColumnValue("select", "where", 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_EQ(names, std::vector<std::string>{table});
    EXPECT_EQ(ReadTable(Session(), table), (std::vector<CRow>{Row({"1", hostile, "where"})}));
}

// Long values: what is stored, what is asked of the stream, and that its
// reference is released exactly once.
TEST_P(ProviderSuite, LongValuesArePulledFromTheirStreamsAndReleasedOnce) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB, other BLOB)");
    Exec("INSERT INTO t(id) VALUES (1)");
    const uint32_t big = 3 * 1024 * 1024 + 17;
    struct Case {
        const char* name;
        size_t streamBytes;     // what the stream holds
        uint32_t announced;     // the size handed to SetLongColumn
        int nullFlag;
        size_t failAfter;       // SIZE_MAX: never
        tavrin::HRESULT failResult;
        bool stored;
    } cases[] = {
        {"small, whole", 100, 100, 0, SIZE_MAX, S_OK, true},
        {"large, in pieces", big, big, 0, SIZE_MAX, S_OK, true},
        {"empty, not NULL", 0, 0, 0, SIZE_MAX, S_OK, true},
        {"NULL flag wins", 10, 10, 1, SIZE_MAX, S_OK, true},
        {"short, small", 100, 200, 0, SIZE_MAX, S_OK, false},
        {"short, large", big - 5, big, 0, SIZE_MAX, S_OK, false},
        {"failed re-read", big, big, 0, 2 * 1024 * 1024, S_FALSE, false},
        {"failure code", 1000, 1000, 0, 10, tavrin::E_FAIL, false},
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = TestBytes(c.streamBytes, static_cast<uint32_t>(id));
        CCountingStream stream(bytes);
        stream.FailAfter(c.failAfter, c.failResult);
        {
            CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
            ASSERT_EQ(rowset->PrepareNewRow(), 1);
            ASSERT_EQ(rowset->SetColumnValue("id", std::to_string(id).c_str(), 0), 1);
            ASSERT_EQ(rowset->SetLongColumn("other", nullptr, 0, 1), 1);  // NULL placeholder
            ASSERT_EQ(rowset->SetLongColumn("data", nullptr, 0, 1), 1);
            ASSERT_EQ(rowset->SetLongColumn("data", &stream, c.announced, c.nullFlag), 1);
            EXPECT_EQ(rowset->CommitRow(), c.stored ? 1 : 0) << Session()->GetLastError();
            EXPECT_EQ(stream.releases, 1);
            if (!c.stored) {
                const std::string expected = std::string(c.failAfter == SIZE_MAX
                                                              ? DbMessage::kDbStreamShort
                                                              : DbMessage::kDbStreamFailed) +
                                             "data";
                EXPECT_EQ(Session()->GetLastError(), expected);
            }
            ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
        }
        EXPECT_EQ(stream.releases, 1);
        if (c.stored && c.announced > 64 * 1024) {
            // Every request but the last asks for at least 64 KiB.
            for (size_t i = 0; i + 1 < stream.requests.size(); ++i) EXPECT_GE(stream.requests[i], 65536u);
        }
        const std::vector<CRow> rows = ReadFromOutside("t");
        const CRow* found = nullptr;
        for (const CRow& row : rows)
            if (row[0] == std::to_string(id)) found = &row;
        if (!c.stored) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ((*found)[1], c.nullFlag ? CValue() : CValue(bytes));
            EXPECT_EQ((*found)[2], CValue());
        }
        ++id;
    }
}

TEST_P(ProviderSuite, AStreamIsReleasedOnceWhenReplacedAbandonedOrLeftBehind) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
    CCountingStream replaced("first"), abandoned("second"), leftBehind("third"), unknown("fourth"),
        kept("fifth");
    {
        CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
        ASSERT_EQ(rowset->SetLongColumn("data", &replaced, 5, 0), 1);
        ASSERT_EQ(rowset->SetLongColumn("data", &kept, 5, 0), 1);
        EXPECT_EQ(replaced.releases, 1);
        ASSERT_EQ(rowset->CommitRow(), 1);
        EXPECT_EQ(kept.releases, 1);

        ASSERT_EQ(rowset->PrepareNewRow(), 1);
        ASSERT_EQ(rowset->SetLongColumn("data", &abandoned, 6, 0), 1);
        ASSERT_EQ(rowset->PrepareNewRow(), 1);  // the row is given up
        EXPECT_EQ(abandoned.releases, 1);
        EXPECT_EQ(rowset->SetLongColumn("nope", &unknown, 6, 0), 0);
        EXPECT_EQ(unknown.releases, 1);
        ASSERT_EQ(rowset->SetLongColumn("data", &leftBehind, 5, 0), 1);
    }
    EXPECT_EQ(leftBehind.releases, 1);
    for (CCountingStream* s : {&replaced, &abandoned, &leftBehind, &unknown, &kept}) {
        EXPECT_EQ(s->References(), 0u);
        EXPECT_EQ(s->releases, 1);
    }
    EXPECT_EQ(abandoned.delivered + replaced.delivered + leftBehind.delivered, 0u);
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{Row({"1", "fifth"})}));
}

TEST_P(ProviderSuite, LongValuesUpdateByKey) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
    Exec("INSERT INTO t(id) VALUES (1), (2)");
    const std::string large = TestBytes(200000, 7);
    CCountingStream stream(large), small("new"), missing("lost");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    ASSERT_EQ(rowset->SetColumnValue("id", "2", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &stream, static_cast<uint32_t>(large.size()), 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &small, 3, 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    ASSERT_EQ(rowset->SetColumnValue("id", "3", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &missing, 4, 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 0);
    EXPECT_EQ(Session()->GetLastError(), DbMessage::kDbNoRowMatched);
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{Row({"1", "new"}), Row({"2", large})}));
}

// A long value larger than the database takes fails before its stream is
// read, the row is named, and the rowset goes on with the next row.
TEST_P(ProviderSuite, AValueTooBigFailsBeforeItIsReadAndTheRowsetGoesOn) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
    const uint64_t largest = GetParam().largestValue(Session());
    ASSERT_LT(largest, uint64_t{UINT32_MAX});
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    CCountingStream huge("");
    rowset->SetRowTag(9);
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &huge, static_cast<uint32_t>(largest + 1), 0), 1);
    EXPECT_EQ(rowset->CommitRow(), 0);
    EXPECT_EQ(Session()->GetLastError(), GetParam().tooBigError);
    EXPECT_TRUE(huge.requests.empty());
    EXPECT_EQ(huge.References(), 0u);
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 9u);
    rowset->SetRowTag(10);
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "2", 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1) << Session()->GetLastError();
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    EXPECT_EQ(ReadTable(Session(), "t"), (std::vector<CRow>{Row({"2", CValue()})}));
}

// A value of many MiB goes in from its stream and comes out through the
// cursor byte for byte, and neither way holds it whole (the long column is
// the row's last value, as the interface asks of SQLite for that).
TEST_P(ProviderSuite, ALongValueStreamsInAndOutByteExactInBoundedMemory) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT, data BLOB)");
    const uint64_t size = 48 * 1024 * 1024;
    const size_t before = PeakRss();
    CGeneratedStream source(size);
    {
        CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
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
    CGeneratedStream check(0);  // only its hash
    std::vector<char> piece(65536);
    tavrin::ULONG read = 0;
    uint64_t total = 0;
    while (stream->Read(piece.data(), static_cast<tavrin::ULONG>(piece.size()), &read) == S_OK && read > 0) {
        check.Hash(piece.data(), read);
        total += read;
    }
    stream->Release();
    EXPECT_EQ(total, size);
    EXPECT_EQ(check.Digest(), source.Digest());
    // Neither way held the value whole. (AddressSanitizer keeps freed blocks
    // in quarantine, so there the figure says nothing.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(PeakRss() - before, size / 2);
#else
    (void)before;
#endif
}

// A refused row is named, by CommitRow or by a later commit point; the rows
// before it are stored and none from it on.
TEST_P(ProviderSuite, ARefusedRowIsNamedAndTheRowsBeforeItAreStored) {
    struct Case {
        const char* what;
        int rows;
        int bad;  // 0-based index of the refused row
        bool duplicate;  // else a check constraint refuses it
    } const cases[] = {
        {"check in the middle of a few rows", 5, 2, false},
        {"duplicate deep in many rows", 3000, 1777, true},
        {"first row", 40, 0, false},
        {"last row", 40, 39, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Exec("DROP TABLE IF EXISTS t");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT CHECK (v <> 'bad'))");
        CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
        int acknowledged = 0;
        for (int i = 0; i < c.rows; ++i) {
            const bool bad = i == c.bad;
            const std::string id = std::to_string(bad && c.duplicate ? 1 : i + 1);
            const std::string v = bad && !c.duplicate ? "bad" : "line " + id;
            rowset->SetRowTag(100 + i);
            if (!Insert(rowset.Get(), {{"id", id.c_str()}, {"v", v.c_str()}})) break;
            ++acknowledged;
        }
        if (acknowledged == c.rows) {
            EXPECT_EQ(rowset->Finish(), 0);
        }
        EXPECT_FALSE(Session()->GetLastError().empty());
        uint64_t tag = 0;
        ASSERT_EQ(rowset->GetFailedRowTag(tag), 1);
        EXPECT_EQ(tag, static_cast<uint64_t>(100 + c.bad));
        rowset.Reset();
        const std::vector<CRow> rows = ReadFromOutside("t");
        ASSERT_EQ(rows.size(), static_cast<size_t>(c.bad));
        for (int i = 0; i < c.bad; ++i) ASSERT_EQ(rows[i][0], CValue(std::to_string(i + 1)));
    }
}

// A refused row spoils no other: the rows before and after it are kept, also
// when the rowset is released without Finish.
TEST_P(ProviderSuite, ARefusedRowSpoilsNoOtherAndAReleaseKeepsTheAcknowledgedRows) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    for (int id = 1; id <= 300; ++id) ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(id).c_str()}}), 1);
    EXPECT_EQ(InsertNow(rowset.Get(), {{"id", "5"}}), 0);
    for (int id = 301; id <= 310; ++id) ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(id).c_str()}}), 1);
    rowset.Reset();
    const std::vector<CRow> rows = ReadFromOutside("t");
    ASSERT_EQ(rows.size(), 310u);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i][0], CValue(std::to_string(i + 1)));
}

// A batch that the database refuses to commit (a deferred foreign key) fails
// the commit point, says that its rows are gone, and names its first row.
TEST_P(ProviderSuite, ABatchThatFailsToCommitSaysItsRowsAreGone) {
    if (!GetParam().foreignKeysOn.empty()) Exec(GetParam().foreignKeysOn);
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER "
         "REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("child");
    for (int n = 1; n <= 3; ++n) {
        rowset->SetRowTag(static_cast<uint64_t>(n) * 10);
        ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(n).c_str()}, {"parent", n == 2 ? "999" : nullptr}}), 1);
    }
    EXPECT_EQ(rowset->Finish(), 0);
    const std::string error = Session()->GetLastError();
    const std::string lost = DbMessage::kDbBatchLost;
    ASSERT_GE(error.size(), lost.size());
    EXPECT_EQ(error.substr(error.size() - lost.size()), lost) << error;
    uint64_t tag = 0;
    EXPECT_EQ(rowset->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 10u);  // the batch's first row
    rowset->SetRowTag(40);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "4"}}), 1);
    rowset.Reset();
    // Nothing stays locked, and the rows that could not commit are gone.
    EXPECT_EQ(ReadFromOutside("child"), (std::vector<CRow>{Row({"4", CValue()})}));
}

// Rows reach the database in the order they were committed, also across
// rowsets and before a command runs; a row refused as a command stores it
// fails the command, and its rowset names it.
TEST_P(ProviderSuite, RowsKeepTheirOrderAcrossRowsetsAndCommands) {
    if (!GetParam().foreignKeysOn.empty()) Exec(GetParam().foreignKeysOn);
    Exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
    Exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES parent(id))");
    CTavrinRef<CDbRowset1> parents = OpenRowset("parent");
    CTavrinRef<CDbRowset1> children = OpenRowset("child");
    for (int n = 1; n <= 10; ++n) {
        const std::string id = std::to_string(n);
        ASSERT_EQ(Insert(parents.Get(), {{"id", id.c_str()}}), 1) << Session()->GetLastError();
        ASSERT_EQ(Insert(children.Get(), {{"id", id.c_str()}, {"parent", id.c_str()}}), 1)
            << Session()->GetLastError();
    }
    ASSERT_EQ(children->Finish(), 1) << Session()->GetLastError();
    ASSERT_EQ(Insert(parents.Get(), {{"id", "11"}}), 1);
    Exec("INSERT INTO child VALUES (11, 11)");

    parents->SetRowTag(990);
    ASSERT_EQ(Insert(parents.Get(), {{"id", "1"}}), 1);
    EXPECT_EQ(Execute(Session(), "CREATE TABLE other(a INTEGER)"), 0);
    const std::string refused = Session()->GetLastError();
    EXPECT_FALSE(refused.empty());
    uint64_t tag = 0;
    EXPECT_EQ(parents->GetFailedRowTag(tag), 1);
    EXPECT_EQ(tag, 990u);
    parents->Finish();
    parents.Reset();
    children.Reset();
    EXPECT_EQ(ReadFromOutside("parent").size(), 11u);
    EXPECT_EQ(ReadFromOutside("child").size(), 11u);
}

TEST_P(ProviderSuite, CommandsCommitThePendingRowsAndTheScriptsOwnTransactionWorks) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY)");
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "1"}}), 1);
    Exec("CREATE TABLE other(a INTEGER)");
    EXPECT_EQ(ReadFromOutside("t").size(), 1u);

    Exec("BEGIN");
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "2"}}), 1);
    ASSERT_EQ(rowset->Finish(), 1);  // the script's transaction is not ours to end
    EXPECT_EQ(ReadFromOutside("t").size(), 1u);
    Exec("ROLLBACK");
    Exec("BEGIN");
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "3"}}), 1);
    Exec("COMMIT");
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "4"}}), 1);
    rowset.Reset();
    EXPECT_EQ(ReadFromOutside("t"), (std::vector<CRow>{Row({"1"}), Row({"3"}), Row({"4"})}));
}

TEST_P(ProviderSuite, CursorGivesTablesSortedAndValuesInAnExactTextForm) {
    Exec("CREATE TABLE zeta(id INTEGER PRIMARY KEY, r DOUBLE PRECISION, t TEXT, b BIGINT)");
    Exec("CREATE TABLE alpha(k TEXT PRIMARY KEY, v TEXT)");
    Exec("CREATE TABLE \"Beta\"(k TEXT PRIMARY KEY)");
    Exec("CREATE VIEW view1 AS SELECT 1 AS one");
    std::vector<std::string> names;
    ASSERT_EQ(Session()->GetTableNames(names), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "zeta"}));  // by their bytes

    const double reals[] = {0.1, 1.0 / 3.0, 3.0, -2.5, 1e300, 4.9e-324, 123456789012345678.0,
                            HUGE_VAL, -HUGE_VAL};
    CTavrinRef<CDbRowset1> rowset = OpenRowset("zeta");
    int id = 0;
    for (const double r : reals) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", r);
        if (std::isinf(r)) std::snprintf(text, sizeof text, "%s%s", r > 0 ? "" : "-", GetParam().infinity.c_str());
        ASSERT_EQ(Insert(rowset.Get(), {{"id", std::to_string(++id).c_str()}, {"r", text}}), 1);
    }
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "20"}, {"t", "caf\xC3\xA9 \x82\xA0\t\\N\r\n"}, {"b", "-9223372036854775808"}}), 1);
    ASSERT_EQ(Insert(rowset.Get(), {{"id", "21"}, {"t", ""}, {"b", "9223372036854775807"}}), 1);
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();
    std::vector<CRow> rows = ReadTable(Session(), "zeta", 1);
    ASSERT_EQ(rows.size(), std::size(reals) + 2);
    for (size_t i = 0; i < std::size(reals); ++i) {
        ASSERT_TRUE(rows[i][1]);
        // The text reads back as the very same double.
        const std::string& text = *rows[i][1];
        const double back = std::isinf(reals[i])
                                ? (text == GetParam().infinity ? HUGE_VAL
                                   : text == "-" + GetParam().infinity ? -HUGE_VAL : 0.0)
                                : std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(back, reals[i]) << text;
        EXPECT_EQ(std::signbit(back), std::signbit(reals[i])) << text;
    }
    EXPECT_EQ(rows[2][1], "3.0");
    EXPECT_EQ(rows[0][1], "0.1");
    EXPECT_EQ(rows[std::size(reals)], Row({"20", CValue(), "caf\xC3\xA9 \x82\xA0\t\\N\r\n", "-9223372036854775808"}));
    EXPECT_EQ(rows.back(), Row({"21", CValue(), "", "9223372036854775807"}));

    // Each real re-imported as text through a rowset is the same value again.
    Exec("CREATE TABLE copy(id INTEGER PRIMARY KEY, r DOUBLE PRECISION)");
    rowset = OpenRowset("copy");
    for (size_t i = 0; i < std::size(reals); ++i)
        ASSERT_EQ(Insert(rowset.Get(), {{"id", rows[i][0]->c_str()}, {"r", rows[i][1]->c_str()}}), 1);
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();
    Exec("CREATE VIEW mismatch AS SELECT copy.id FROM copy JOIN zeta ON copy.id = zeta.id "
         "WHERE NOT (copy.r = zeta.r)");
    EXPECT_TRUE(ReadTable(Session(), "mismatch").empty());

    Exec("INSERT INTO alpha VALUES ('b', '2'), ('a', NULL), ('c', '')");
    EXPECT_EQ(ReadTable(Session(), "alpha"),
              (std::vector<CRow>{Row({"a", CValue()}), Row({"b", "2"}), Row({"c", ""})}));
}

TEST_P(ProviderSuite, CursorStreamsALongValueInPieces) {
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, data BLOB)");
    const std::string bytes = TestBytes(1000003, 3);
    CCountingStream source(bytes);
    CTavrinRef<CDbRowset1> rowset = OpenRowset("t");
    ASSERT_EQ(rowset->PrepareNewRow(), 1);
    ASSERT_EQ(rowset->SetColumnValue("id", "1", 0), 1);
    ASSERT_EQ(rowset->SetLongColumn("data", &source, static_cast<uint32_t>(bytes.size()), 0), 1);
    ASSERT_EQ(rowset->CommitRow(), 1);
    ASSERT_EQ(rowset->Finish(), 1) << Session()->GetLastError();
    rowset.Reset();

    CDbCursor1* raw = nullptr;
    ASSERT_EQ(Session()->OpenCursor("t", &raw), 1);
    CTavrinRef<CDbCursor1> cursor(raw);
    int hasRow = 0;
    ASSERT_EQ(cursor->Next(hasRow), 1);
    std::string value;
    int nullFlag = 0;
    EXPECT_EQ(cursor->GetValueAt(1, value, nullFlag), 0);  // a long column is streamed
    ISequentialStream* stream = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(cursor->OpenLongValueAt(1, &stream, size), 1);
    ISequentialStream* notLong = nullptr;
    EXPECT_EQ(cursor->OpenLongValueAt(0, &notLong, size), 0);
    ASSERT_EQ(size, bytes.size());
    std::string read;
    char piece[4096];
    tavrin::ULONG n = 0;
    while (stream->Read(piece, sizeof piece, &n) == S_OK && n > 0) read.append(piece, n);
    void* same = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &same), S_OK);
    EXPECT_EQ(same, stream);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(Sha256(read), Sha256(bytes));
}
