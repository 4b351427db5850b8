// A table opened for writing. Each committed row is one prepared INSERT or
// UPDATE, taken from a cache keyed by the set of columns the row sets, with
// the values bound; long values are pulled from their streams.
//
// Insert rows without long values are kept, as bound, until kGroupRows of
// them set the same columns, and then stored by one INSERT of that many
// rows, which costs SQLite far less than as many statements. The kept rows
// are stored before anything else reaches the database (another row of a
// different shape, an update, Finish, the session's commands, cursors and
// batch commits). A group that fails is undone and its rows stored one by
// one, so that the first refused row is found: it fails a later CommitRow
// or Finish with its own error, GetFailedRowTag names it, the rows before it
// are stored and none from it on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tavrinscript/DbAccess.h>
#include "DbRowBuffer.h"
#include "DbStreamPull.h"
#include "SqliteCommon.h"

class CSqliteSession;

class CSqliteRowset final : public CDbRowBuffer {
public:
    // Long values up to kInlineLongBytes are read into the row and bound;
    // larger ones are written into the stored row through a blob handle,
    // except in a table without rowid, which has none: there every long
    // value is read whole and bound, so it is held in memory (with the
    // record SQLite builds of it) while its row is stored.
    // Insert rows stored by one statement; a batch holds a whole number of
    // groups.
    static constexpr uint32_t kGroupRows = 50;
    // The kept rows' bytes after which they are stored at once; a row bigger
    // than this is not kept.
    static constexpr size_t kGroupBytes = 256 * 1024;

    // Opens table; fails with the database's message when it does not exist.
    static int Open(CSqliteSession* session, const char* table, CDbRowset1** rowset);

    int SetLongColumnAs(const char* column, ISequentialStream* stream, uint32_t size,
                        int nullFlag, int kind) override;
    int CommitRow() override;
    int Finish() override;
    void SetRowTag(uint64_t tag) override { m_rowTag = tag; }
    int GetFailedRowTag(uint64_t& tag) override;

    // For the session: stores the kept rows before another statement runs.
    // When that fails, the next CommitRow or Finish reports it.
    int StoreKeptRowsForSession();

private:
    // A prepared statement and the ordinals of its parameters, in order.
    struct CCachedStatement {
        CSqliteStatement statement;
        std::vector<uint32_t> parameters;
        // For an insert: the same for kGroupRows rows, prepared on first use.
        CSqliteStatement group;
    };
    // One parameter of a kept row, as it is bound.
    struct CKeptValue {
        enum class CKind : uint8_t { kNull, kInteger, kText };
        CKind kind = CKind::kNull;
        uint32_t length = 0;  // of a text
        int64_t number = 0;   // an integer, or where a text starts in m_keptBytes
    };
    CSqliteRowset(CSqliteSession* session, CSqliteTable table);
    ~CSqliteRowset() override;

    void SetLastError(std::string text) override;

    // Stores the row now, on its own statement; RowFailed on failure.
    int StoreRow(bool insert);
    int Store(bool insert);
    // Whether the insert row being committed may wait in the group.
    bool Keepable() const;
    int KeepRow();
    // Stores the kept rows: 1 when every one is stored.
    int StoreKeptRows();
    int StoreGroup(CCachedStatement& statement);
    int StoreKeptOneByOne(CCachedStatement& statement);
    int BindKept(sqlite3_stmt* prepared, int firstIndex, size_t row, size_t parameters);
    void ForgetKeptRows();
    // Reports a failure of the kept rows that the session met; returns 0.
    int ReportUntoldFailure();
    int BindCell(sqlite3_stmt* prepared, int index, uint32_t ordinal);
    CCachedStatement* Statement(bool insert, bool streamed);
    CCachedStatement* Remember(bool insert, bool streamed, CCachedStatement* statement);
    int Bind(const CCachedStatement& statement);
    int RunInsert(CCachedStatement& statement, int64_t& rowid);
    int RunUpdate(CCachedStatement& statement, bool streamed, int64_t& rowid);
    int WriteStreams(int64_t rowid);

    CSqliteSession* m_session;  // one reference held
    CSqliteTable m_table;
    uint64_t m_rowTag = 0;
    // Statements by the row's shape (SetColumns); an update of a streamed
    // row returns its rowid, so it has statements of its own.
    std::map<std::string, CCachedStatement> m_inserts;
    std::map<std::string, CCachedStatement> m_updates;
    std::map<std::string, CCachedStatement> m_streamedUpdates;
    // The statement of the previous row, reused while rows set the same columns.
    std::string m_lastKey;
    bool m_lastInsert = false;
    bool m_lastStreamed = false;
    CCachedStatement* m_lastStatement = nullptr;
    CStreamPullBuffer m_pullBuffer;  // for long values written in pieces

    // The kept insert rows: all of the shape of m_keptStatement, row after
    // row, one value per parameter.
    CCachedStatement* m_keptStatement = nullptr;
    std::vector<CKeptValue> m_keptValues;
    std::vector<uint64_t> m_keptTags;
    std::string m_keptBytes;
    size_t m_variableLimit = 0;  // parameters one statement may have, asked on first use
    bool m_failureUntold = false;
    std::string m_untoldError;
};
