// The script operator: executes a script section by section against a
// database reached through the database access interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tavrinscript/Cipher.h>
#include <tavrinscript/ComponentBase.h>
#include <tavrinscript/DbAccess.h>
#include <tavrinscript/TavrinColumn.h>
#include <tavrinscript/TavrinCommand.h>
#include <tavrinscript/TavrinEncryptionType.h>
#include <tavrinscript/TavrinExport.h>
#include <tavrinscript/TavrinRef.h>

class CTavrinReader1;
class CTavrinSequentialStream;
typedef CTavrinRef<CTavrinSequentialStream> CTavrinStreamSlot;

// What the current run has done so far. Reset by PrepareExecute.
struct CTavrinRunCounters {
    uint64_t linesRead = 0;     // lines read sequentially in this run (a line pushed back counts once)
    uint64_t rowsStored = 0;    // rows the rowsets acknowledged (CommitRow)
    uint64_t blobBytes = 0;     // bytes handed to the database as long values
    uint64_t bytesRead = 0;     // script bytes before the line read last (the file size at the end)
    uint64_t tablesOpened = 0;  // "InsertTable" and "UpdateTable" lines executed, also in skip
                                // mode, where no table is opened
};

// The host's progress indicator.
class TAVRIN_API ITavrinProgress {
public:
    static constexpr uint32_t kStepItMessage = 0x405;  // 1029: advance by one step

    // "ProgressStepIt" sends message 1029 (0x405) with both parameters 0.
    virtual void SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // Called after every stored row and every "BLOBData" line, and at the end
    // of every table block and every section (in skip mode too, where no row
    // is stored), so a host can follow any section; keep it cheap (throttle
    // in the host). Does nothing by default.
    virtual void OnRunProgress(const CTavrinRunCounters& counters);

protected:
    ~ITavrinProgress() = default;
};

// A host's choice of the sections to run.
class TAVRIN_API ITavrinSectionFilter {
public:
    // Called at every "Section" line, before any of that section's lines
    // run: non-zero skips the whole section, its header lines included.
    virtual int SkipSection(const std::string& name) = 0;

protected:
    ~ITavrinSectionFilter() = default;
};

// Host sequence: Initialize (either form); SetFileName; AddReplaceData for
// every key that the script's "SetColumn" lines name; PrepareExecute; then,
// while IsEOS() is 0, look at GetSectionName / GetSectionProperty and call
// ExecuteSection; finally Release.
//
// Every operation returns 1 for success and 0 for failure, with the reason in
// the error record. When the database refused what a line (or the run's
// end) asked of it, the record's detail holds the database's own text, what
// the session's GetLastError said then (never a password), unless the
// message names it already; the messages stay as they are. A failed run
// makes the rows its rowset acknowledged durable, releases the database
// objects the operator owns (never a session the host gave) and closes the
// script.
//
// Besides what the keyword table refuses, a run fails, at the line where the
// fault lies (GetFailedLineNumber), on a line that ends inside a quoted
// value, a BLOB block not closed by "/BLOB" or a row not closed by
// "/ColumnDataBlock" before the next row, block or table end (or the end of
// the script), a BLOB block outside a row, a "/ColumnDataBlock" without a
// row, and a "BLOBData" piece that holds no data (NULL, or text that is not
// Base64 where the form carries Base64). Lines that run skipped are not
// checked so, since they store nothing. A value for a long column on a
// "ColumnData" line is stored as its bytes; on a "ColumnDataBlock" line it
// stays a NULL placeholder that the row's BLOB block replaces. A "Command"
// line first makes the rows before it durable (Finish), so that they are
// stored before its SQL runs. The rowset of a table block stays open after
// the block's end for a next block of the same table, which adds its rows
// to the same batch; the next block of another table makes them durable
// first unless the rowset can leave them waiting in the session
// (CDbRowset1::LeaveRowsPending), and a "Command" line, a stop and the
// run's end make them durable (GetLastStoredLine tells no line past rows
// still waiting).
//
// A transaction that the script's own "Command" lines begin (and the
// session can tell of, IsScriptTransactionOpen) stores what follows only
// when a later line commits it: while it is open, GetLastStoredLine stays
// before the line that began it, and a script that ends with it still open
// fails at its last line. The transaction is left as it is: the operator's
// own session, released by the failed run, rolls it back; a host's session
// keeps it for the host to end.
class TAVRIN_API CTavrinOperator1 : public CComponentBase {
public:
    CTavrinOperator1();
    ~CTavrinOperator1() override;

    // Creates and owns a data source and its session: DbCreateInstance, then
    // Connect with the four strings unchanged, then CreateSession. Fails with
    // a message while a data source is held (also one whose Connect failed,
    // until a failed run or the destruction releases it). When Connect or
    // CreateSession fails, the data source's own record (why; never a
    // password) is passed on into this one.
    int Initialize(const char* provider, const char* source, const char* user,
                   const char* password);
    // Uses a session the host owns and keeps owning; never released here.
    int Initialize(CDbSession1* session);
    // *session := the session in use, or null; not a new reference. Returns 1.
    int GetSession(CDbSession1** session);
    int SetFileName(const char* name);

    // Registers the value that "SetColumn" lines take under key. The data is
    // not copied: it must stay alive and unchanged until the rows that use
    // it have run. A null text stores length 0; data that is null reaches the
    // database as NULL whatever the null flag. Return 1.
    int AddReplaceData(const char* key, const char* text, int nullFlag);
    int AddReplaceData(const char* key, CTavrinColumnData data);
    int ClearReplaceData();

    // Starts a run: opens the script and runs its file header and first
    // section header, stopping before the first table (or at the end of a
    // script without tables). progress may be null; it is not owned.
    int PrepareExecute(ITavrinProgress* progress);
    // Runs the current section and the header of the next one, stopping
    // before its first table. A non-zero skip runs it without touching the
    // database. With no run in progress (after the end of the script, after
    // a failed run, before PrepareExecute) it returns 1, IsEOS() becomes 1
    // and nothing is read.
    int ExecuteSection(int skip);
    // 1 once the script has been read to its clean end (a damaged script
    // fails the run instead).
    int IsEOS() const;

    // Copies of what the script said; the comments of every run, in order.
    int GetComment(std::vector<std::string>& comments);
    // value := the property, 1; or value := empty, 0 (no message).
    int GetFileProperty(const char* name, std::string& value);
    int GetSectionProperty(const char* name, std::string& value);
    int GetSectionName(std::string& name);

    // Extensions for hosts:
    // The record form applied to the reader after every Open in
    // PrepareExecute (default: plain, no key). Same key rule as the reader's.
    int SetEncryptionType(TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key);
    // Start position and 1-based ordinal (every line read in this run) of the
    // line read last; 0xFFFFFFFF and 0 before the first line. A line pushed
    // back before a table keeps its ordinal when it is read again.
    uint32_t GetLastLinePosition() const;
    uint64_t GetLastLineNumber() const;
    const CTavrinRunCounters& GetRunCounters() const;
    // With a filter (not owned; null for none, the default), SkipSection is
    // asked at every "Section" line, before that line runs; a non-zero answer
    // runs the section's lines, from its "Section" line to its "/Section"
    // line (its header included), as skipped lines. The skip argument of
    // ExecuteSection then no longer counts: lines outside sections (the file
    // header, lines between sections) always run. Set before PrepareExecute.
    int SetSectionFilter(ITavrinSectionFilter* filter);
    // Every later run reads and checks lines 1 to line as skipped lines,
    // touching no database, and executes from line + 1 on. When line lies in
    // a table block, the table is opened before the first executed line,
    // with the column names and "SetColumn" lines read up to there. A line
    // inside a row ("ColumnDataBlock" to "/ColumnDataBlock") or past the end
    // of the script fails the run. 0, the default, executes every line. Set
    // before PrepareExecute. Skipped sections (skip argument or filter) stay
    // skipped after the line.
    int SetResumeAfterLine(uint64_t line);
    // Asks the run to stop at its next clean point: before reading a line
    // that lies outside any row, so never inside a row. Safe to call from a
    // signal handler or another thread; a request made while no run is going
    // stops the next run before its first line. The run then makes its
    // stored rows durable (Finish) and fails with kRunInterrupted (the
    // request is then used up); GetLastStoredLine says where to go on.
    // A "Command" line's statement that is running goes on to its end
    // unless the host also cancels it (the session's CancelStatement): a
    // line whose statement fails while a stop is asked for then fails the
    // run the same way, the line not run.
    void RequestStop();
    // The last line up to which everything the run did is stored: every row
    // and command of lines 1 to it, and no row after it, so that a run with
    // SetResumeAfterLine(it) gives the database that one clean run gives.
    // During a run: the last line after which no acknowledged row waited to
    // be made durable. After a failed run: worked out after the clean-up
    // made the acknowledged rows durable, from the row the database named as
    // the first one not stored (its first line - 1) where it can tell; where
    // it cannot, the last line after which nothing waited. Never a line at
    // or after the start of a script's transaction that is still open, or
    // that the failure spoilt. 0 when nothing is.
    uint64_t GetLastStoredLine() const;
    // After a failed run: the line the failure belongs to, usually the line
    // read last; for a row that the database stored late (a batch) and
    // refused, that row's first line, and a message that names a line's
    // keyword ("Executing ... failed.") names that line's, as when the row
    // fails at once. 0 when the failure is about no line (no session, the
    // script cannot be opened) or no run failed.
    uint64_t GetFailedLineNumber() const;
    // After a failed run: the start position of the line GetFailedLineNumber
    // names (as GetLastLinePosition tells it for the line read last), so
    // also of a row that the database refused late. 0xFFFFFFFF when no line
    // is named, or for a late refused row that lies before the run's last
    // "Encode" or "EncodeMode" line (its message then names the keyword of
    // the line read last).
    uint32_t GetFailedLinePosition() const;

protected:
    // Turns keyword (null taken as empty) into *command and checks it against
    // mode. 0 with a message for an unknown keyword (command untouched) or one
    // not allowed in mode.
    int AnalyzeCommand(const char* keyword, TAVRIN_STATUS_MODE mode, TAVRIN_COMMAND_MODE& command);
    // Executes one analysed line. linePosition is the line's start position
    // (kNoPosition for none); blobStream is the calling ExecuteSection's
    // BLOB stream slot (null for none). A line with fewer columns than
    // TavrinCommandMinimumColumns(command) fails. With skip set the database
    // is not touched and a failing line counts as done.
    int ExecuteCommand(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                       TAVRIN_COMMAND_MODE command, int skip, uint32_t linePosition,
                       CTavrinStreamSlot* blobStream);
    // names := the rowset's column names in table order; on failure records a
    // message and keeps the names appended so far.
    int GetAllColumnName(CDbRowset1* rowset, std::vector<std::string>& names);

    static constexpr uint32_t kNoPosition = 0xFFFFFFFF;

private:
    enum class CReadResult { kLine, kEnd, kFailed };

    int ExecuteLines(int skip, CTavrinStreamSlot* blobStream);
    // Reads the next line sequentially; kFailed has recorded why.
    CReadResult ReadLine(CTavrinColumnList& columns, uint32_t& position);
    // Whether the next line lies before the resume line, and its read then.
    bool LineBeforeResume() const;
    int ReadPassedOverLine(CTavrinColumnList& columns, uint32_t& position);
    void PassOverRows();
    // The counts of a line read at position (the line count already
    // taken), and of a line done.
    void NoteLineRead(uint32_t position);
    void NoteLineDone();
    int UndoReadLine();  // 0 with the reader's report on failure
    // The skip flag of the line read last, given the call's skip flag.
    int LineSkip(TAVRIN_COMMAND_MODE command, TAVRIN_STATUS_MODE before, int callSkip);
    // Ends the run at the script's clean end: closes the reader.
    int EndOfScript();
    // Stops a run at RequestStop's clean point.
    int StopRun();
    // The failure clean-up of a run; returns 0.
    int FailRun();
    // Makes the acknowledged rows durable; 0 when that fails (nothing recorded).
    int FinishRowset();
    // After CommitRow or Finish failed: notes which row is the first not
    // stored and, when that row began before the line read last, finds its
    // line again for the message.
    void NoteStoreFailure();
    // Re-reads the row line numbered line from the nearest mark before it:
    // keyword and position := that line's. False when no mark lies before
    // it or the line cannot be read again.
    bool FindRowLine(uint64_t line, std::string& keyword, uint32_t& position);
    void ReleaseDatabaseObjects();
    // At the start of a call that runs lines: notes what the session's
    // GetLastError says until then (a copy per call, none per line).
    void NoteDatabaseText();
    // What a failure recorded now gets as its detail: while a line (or the
    // run's end) that calls the database runs, the session's text when it
    // changed since NoteDatabaseText, unless message holds it already; else
    // null. text keeps the returned text.
    const char* DatabaseDetail(const char* message, std::string& text) const;
    // Records message (with the database's text as the detail); returns 0.
    int Fail(const char* message);
    // The failure of the line (with skip set: none), or of the refused row's
    // own line once the database named it; returns 0 (1 when skipped).
    int FailCommand(const CTavrinColumnList& columns, int skip);
    // Records "Executing <keyword> failed." as Fail does; returns 0.
    int FailExecuting(const char* keyword);
    int SetRow(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE mode, bool commit);
    int SetLongValue(const std::string& column, const CTavrinColumnData& value);
    int CommitRow();
    int OpenTable(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode,
                  TAVRIN_STATUS_MODE tableMode, int skip);
    // Opens the current table block's table into the rowset, or keeps the
    // rowset open on it; records why on failure (as line's failure when the
    // rows of the rowset before could not be made durable).
    int OpenRowset(const CTavrinColumnList& line);
    int CloseTable(const CTavrinColumnList& columns, TAVRIN_STATUS_MODE& mode, int skip,
                   bool forgetTableName);
    int RunSQL(const CTavrinColumnList& columns, int skip);
    // After a "Command" line's SQL: whether it left a transaction of the
    // script's open. A failed line never ends one here: what the
    // transaction held is lost either way.
    void NoteScriptTransaction(bool ran);
    int ExecuteBLOB(const CTavrinColumnList& columns, int skip, CTavrinStreamSlot* blobStream);
    int ExecuteBLOBData(const CTavrinColumnList& columns, int skip, uint32_t linePosition,
                        CTavrinStreamSlot* blobStream);
    int ExecuteBLOBEnd(const CTavrinColumnList& columns, int skip, CTavrinStreamSlot* blobStream);
    // Whether "BLOBData" lines carry Base64 text in the current record form
    // (the reader then hands it over undecoded).
    bool Base64Pieces() const;
    void NotifyRunProgress();
    // Copies the record of another component (the reader, the data source)
    // when it reported something; returns whether it did.
    bool PassOnErrorRecord(const CComponentBase& source);
    // The reader reports some failures without a message; emptying its record
    // before such a call tells them from a repeated earlier report.
    static void ClearErrorRecordOf(CComponentBase& object);

    CTavrinRef<CTavrinReader1> m_reader;
    CTavrinRef<CDbDataSource1> m_dataSource;  // when the operator connected itself
    CTavrinRef<CDbSession1> m_ownedSession;   // the data source's session
    CDbSession1* m_session = nullptr;         // in use: m_ownedSession's or the host's
    CTavrinRef<CDbRowset1> m_rowset;          // the current table block's
    TAVRIN_STATUS_MODE m_statusMode = TAVRIN_STATUS_FILE;
    TAVRIN_COMMAND_MODE m_command = TAVRIN_COMMAND_ENCODE;
    int m_endOfScript = 0;
    std::vector<std::string> m_columnNames;
    std::vector<std::string> m_comments;
    std::map<std::string, std::string> m_fileProperties;
    std::map<std::string, std::string> m_sectionProperties;
    std::string m_sectionName;
    std::map<std::string, CTavrinColumnData> m_replaceData;
    std::map<std::string, std::string> m_setColumns;  // column name -> replacement key
    ITavrinProgress* m_progress = nullptr;           // not owned
    std::string m_tableName;

    // Beside the fields above: the host's settings of the extensions, and
    // the state of the run, which PrepareExecute starts afresh.
    struct CHostSettings;
    struct CRunState;
    std::unique_ptr<CHostSettings> m_settings;
    std::unique_ptr<CRunState> m_run;
};
