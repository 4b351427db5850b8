// What a run says: the failure with its line and the line to resume after,
// the summary of each section and of the run, as text or --json.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tavrinscript/TavrinScript.h>

#include "Commands.h"
#include "ParallelLoad.h"
#include "RunPlan.h"
#include "TextSpool.h"
#include "ToolText.h"

typedef std::chrono::steady_clock CClock;

double SecondsSince(CClock::time_point start);

// The command line that goes on after line: commandLine with its
// --resume-after replaced.
std::string ResumeCommandLine(const std::vector<std::string>& commandLine, uint64_t line);

// The sections run so far: how many, and for --json their figures, kept in
// a temporary file (in memory when none can be made) so that the run's
// memory does not grow with the number of sections.
class CSectionLog {
public:
    explicit CSectionLog(bool keep) : m_keep(keep) {}

    void Add(const CSectionResult& section) {
        ++m_count;
        if (!m_keep) return;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", section.seconds);
        m_json.Append(std::string(m_count > 1 ? "," : "") + "{\"name\":" + JsonQuote(section.name) +
                      ",\"tables\":" + std::to_string(section.tables) + ",\"rows\":" +
                      std::to_string(section.rows) + ",\"blobBytes\":" + std::to_string(section.blobBytes) +
                      ",\"seconds\":" + seconds + ",\"skipped\":" + (section.skipped ? "true" : "false") + "}");
    }
    uint64_t Count() const { return m_count; }
    // Prints the JSON array of the sections on stdout.
    void PrintJson() {
        std::fputc('[', stdout);
        m_json.Print();
        std::fputc(']', stdout);
    }

private:
    bool m_keep;
    CTextSpool m_json;
    uint64_t m_count = 0;
};

// The run in progress: what it was given and what it has done.
class CRun {
public:
    CRun(const CRunOptions& options, const std::string& name)
        : sections(options.json), m_options(options), m_name(name) {}

    // Says why the run stopped and how to go on; returns the exit status.
    // storedBefore: lines known stored before op's run began (a load on
    // several connections), when op's run stopped before it could tell.
    int Fail(const CTavrinOperator1& op, const CDbSession1& session,
             const std::string& databaseErrorBefore, const CRunPlan* plan,
             uint64_t storedBefore = 0);
    // Prints the end of a run that went through.
    void Succeed(const CTavrinRunCounters& total, uint64_t statementsNotRun, bool dryRun);
    // A failure that is about the whole script, not one of its lines.
    int FailScript(const std::string& message, int status, bool rolledBack);
    // A load on several connections could not commit a part in its turn:
    // lines 1 to storedBefore are stored, the part is rolled back or (when
    // the database's answer was lost) of an outcome unknown.
    int FailLoadCommit(const std::string& message, const CDbSession1& session,
                       uint64_t storedBefore);
    // A failure outside any line once lines 1 to storedBefore are stored
    // (the one connection that goes on after a load on several could not
    // be set up).
    int FailAfterStored(const std::string& message, uint64_t storedBefore);
    // The single transaction's commit failed: rolled back, or (when the
    // database's answer was lost) of an outcome unknown.
    int FailCommit(const std::string& message, const CDbSession1& session);

    // Says that nothing of the run is stored.
    void SayRolledBack() const {
        PrintError(m_options.singleTransaction ? ToolText::kRolledBack : ToolText::kRefusedRolledBack);
    }

    CSectionLog sections;
    CClock::time_point start = CClock::now();

private:
    void PrintJsonFailure(const std::string& message, uint64_t line, uint64_t lastStored,
                          bool rolledBack);

    const CRunOptions& m_options;
    const std::string m_name;
    bool m_outcomeUnknown = false;  // of the last commit: neither stored nor rolled back for sure
};

