// run --jobs: a script loaded on several connections at once.
//
// The reading pass cuts the script into units as it reads it, at section
// bounds (a unit is one section or a run of whole sections, or lines
// between sections that run SQL) or after rows of a long section, and hands
// each unit to the jobs as soon as it knows the unit's end. Each job is one
// connection with one operator of its own, which runs a unit by resuming
// after the line before it and stopping at its end; a job may take a unit
// that begins with a "Section" line as soon as the pass reaches that line,
// reading the script up to it while the pass reads the unit. Units are handed out in
// the script's order, and what users rely on in a load on one connection
// holds:
//  - A unit's rows commit only in its turn, once every unit before it is
//    stored (the session's commit gate keeps them in one open transaction
//    until then), so that what is stored is always a beginning of the
//    script, whatever stops the load. The first commit also waits for the
//    reading pass's verdict: a script it refuses is rolled back whole.
//  - A unit that fails (a refused row, a signal) waits for its turn, stores
//    the rows before its failure, and ends the load: the units after it are
//    rolled back, and the failure, the stored lines and the resume line are
//    those that a load on one connection gives.
//  - A unit that runs "Command" lines or updates rows runs alone in its turn,
//    after the verdict, and no later unit starts before it is stored; a unit
//    of rows whose tables the database checks against other tables (foreign
//    keys, triggers, rules) or that take values from a counter (identity,
//    sequences) starts in its turn, beside later units.
//  - A unit of rows that fails is not reported as it stands, since rows of
//    the units beside it may have caused the failure (a key that both
//    insert, a lock one waits for): the units after it are rolled back and
//    the rest of the script runs on one connection from the failed unit's
//    last stored line, which then reports what one connection meets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

#include "DbUrl.h"
#include "ScriptScanner.h"

// Lines first to last of the script, run on one connection.
struct CLoadUnit {
    uint64_t first = 0;
    uint64_t last = 0;
    // Runs SQL or updates rows: alone, in its turn.
    bool alone = false;
    std::vector<std::string> tables;  // the tables its rows are inserted into
    bool beginsInSection = false;     // first lies inside a section (after its "Section" line)
    bool endsInSection = false;       // last lies inside a section (before its "/Section" line)
};

// The units as the reading pass finds them, and its verdict: whether the
// script can run as the options ask.
class CUnitFeed {
public:
    // next: the first line of the unit after it when that one begins with
    // a "Section" line (a job may read up to there before it is known), else 0.
    void Add(CLoadUnit unit, uint64_t next);
    // No unit follows; good: the verdict. A script refused stops the jobs.
    void Close(bool good);
    // After Close: the verdict.
    bool Good() const { return m_good.load(); }

private:
    friend class CLoadSchedule;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CLoadUnit> m_units;  // stays where it is as it grows
    uint64_t m_next = 0;            // Add's next, for the unit after the last
    bool m_closed = false;
    std::atomic<bool> m_good{false};
};

// Cuts a script into units as the reading pass walks it: sections, runs of
// sections, and parts of a long section cut after rows, each of about the
// script's bytes over the jobs.
class CLoadPlanner {
public:
    // The units of the lines after resumeAfter go to feed.
    CLoadPlanner(CUnitFeed& feed, uint64_t scriptBytes, unsigned jobs, uint64_t resumeAfter);
    // Takes each line the reading pass accepts; end: where the line ends
    // in the script's bytes.
    void Take(const CScriptLine& line, TAVRIN_COMMAND_MODE command, uint64_t end);
    // After the last line: hands out the unit still open.
    void Finish(uint64_t lines);

private:
    // Hands out the open unit up to last; the next one begins after it,
    // inside a section or (atSection) with a "Section" line.
    void Publish(uint64_t last, bool inSection, bool atSection = false);
    void AddTable(const std::string& table);

    CUnitFeed& m_feed;
    uint64_t m_scriptBytes;
    uint64_t m_target;  // a unit's bytes
    uint64_t m_resumeAfter;
    CLoadUnit m_unit;         // the open unit; first 0 before its first line
    uint64_t m_unitStart = 0;  // its first byte
    uint64_t m_lineEnd = 0;    // where the line taken last ends
    uint64_t m_pieceFirst = 1;  // the first line of the section or of the lines between sections being read
    bool m_inSection = false;
    bool m_inInsert = false;   // inside an "InsertTable" block
    std::string m_insertTable;
    uint64_t m_rowsSinceCut = 0;
};

// One section's figures, for the summary.
struct CSectionResult {
    std::string name;
    uint64_t tables, rows, blobBytes;
    double seconds;
    bool skipped;
};

// What the load needs of the run command, and how it tells the end.
class ILoadHost {
public:
    // Opens one job's connection, set up as the run's own; false with error
    // saying why.
    virtual bool Connect(CDbConnection& connection, std::string& error) = 0;
    // Sets up a new operator for the run (script, replacement data, key);
    // false with the operator's record saying why.
    virtual bool SetUp(CTavrinOperator1& op) = 0;
    // Whether --skip, --only or --dry-run skip the section.
    virtual bool Skips(const std::string& section) = 0;
    // Each stored section, in the script's order.
    virtual void SectionStored(const CSectionResult& section) = 0;

    // Each of these ends the load and returns its exit status.
    // A job could not start (error says why): nothing ran.
    virtual int StartFailed(const std::string& error) = 0;
    // The first unit that failed, in the script's order: op's record says
    // why, and what it stored before its failure is stored, as is
    // everything up to storedBefore (the line before the unit). othersRan: other
    // units could run beside it, and their rows (those after it rolled back
    // now, those before it uncommitted then) may have caused the failure: a
    // key that both inserted, a lock one waited for.
    virtual int UnitFailed(const CTavrinOperator1& op, const CDbSession1& session,
                           const std::string& databaseErrorBefore, uint64_t storedBefore,
                           bool othersRan) = 0;
    // A unit's rows did not commit in its turn; everything up to
    // storedBefore is stored.
    virtual int CommitFailed(const CDbSession1& session, uint64_t storedBefore) = 0;
    // What the jobs stored (rows, BLOB bytes, tables), told before the ending.
    virtual void Stored(const CTavrinRunCounters& total) = 0;
    // Every unit is stored.
    virtual int Succeeded(const CTavrinRunCounters& total) = 0;
    // The reading pass refused the script: nothing is stored.
    virtual int Refused() = 0;

protected:
    ~ILoadHost() = default;
};

// Runs the units of feed on jobs connections (at most 64) as they come;
// returns what the host's ending says.
constexpr int kLoadGoesOnAlone = -1;  // (from UnitFailed) the rest runs on one connection
int RunLoad(CUnitFeed& feed, unsigned jobs, ILoadHost& host);

// Asks every job's operator to stop at its next clean point and, with
// cancel, each session to cancel the statement it runs (any, for the
// second signal). Safe in a signal handler.
void StopLoadJobs(bool cancel, bool any);
