// dump --jobs: a dump's tables read on several connections at once, all in
// the one picture of the database that the dump's own session holds, and
// written into the one script in the order, and with the bytes, of a dump on
// one connection.
//
// The script's writer is one stream (a cipher record is bound to the record
// before it), so the jobs do not write the script: each job turns its
// table's rows into the script's lines and blocks and spools them, in the
// form of the calls that write them, into temporary files (unlinked as soon
// as made, so that nothing is left behind whatever ends the process). The
// command's own thread then makes those calls, table after table in the
// dump's order, reading each spool while its job still fills it. Long values
// pass through the spools in pieces, never whole in memory; a job pauses
// while the spools that wait for their turn hold more than a bound, so that
// the disk they take stays bounded too.
//
// A job that fails (the server went away, a value could not be read) ends
// the dump with the message a dump on one connection gives, and the script
// is not written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

#include "Commands.h"

struct CDumpTotals {
    uint64_t tables = 0;
    uint64_t rows = 0;
    uint64_t blobBytes = 0;
    uint64_t emptyAsNull = 0;
    uint64_t bytes = 0;  // value bytes written, long values included

    void Add(const CDumpTotals& other) {
        tables += other.tables;
        rows += other.rows;
        blobBytes += other.blobBytes;
        emptyAsNull += other.emptyAsNull;
        bytes += other.bytes;
    }
};

// Where a table's section goes: the script, or a job's spool.
class IDumpSink {
public:
    // The table's section begins, before anything of it is read.
    virtual void BeginTable(const std::string& table) = 0;
    virtual bool Write(const CTavrinColumnList& line, std::string& error) = 0;
    // The BLOB block of size bytes for column: data, or when data is null the
    // bytes pulled from stream. valueType as TavrinWriteBLOB takes it.
    virtual bool WriteBlob(const char* column, const char* valueType, const void* data,
                           ISequentialStream* stream, uint64_t size, std::string& error) = 0;
    // A row and its blocks are written: the tableRows-th of the table, with
    // totals what the dump (or the job's table) has written so far.
    virtual void RowDone(const CDumpTotals& totals, uint64_t tableRows) = 0;

protected:
    ~IDumpSink() = default;
};

// Writes table's section into sink from session, adding to totals; false
// with error saying why.
using DumpTableFunction = std::function<bool(CDbSession1& session, IDumpSink& sink,
                                             const std::string& table, CDumpTotals& totals,
                                             std::string& error)>;

// Writes the sections of tables into output, as dumpTable would one after
// another on session into script (the sink that writes output), reading
// them on jobs connections (session and ones that join its dump's
// snapshot). false with error saying why.
class CScriptOutput;
bool DumpTablesInJobs(CDbSession1& session, const std::string& snapshot,
                      const CDumpOptions& options, unsigned jobs,
                      const std::vector<std::string>& tables, CScriptOutput& output, IDumpSink& script,
                      CDumpTotals& totals, const DumpTableFunction& dumpTable,
                      std::string& error);
