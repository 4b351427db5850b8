// What a run learns before it starts: which sections run, what the reading
// pass finds in the script, the replacement data, and whether the options
// fit the script.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tavrinscript/TavrinScript.h>

#include "Commands.h"
#include "DumpParts.h"
#include "ProgressBar.h"

class CLoadPlanner;
class CRun;
class CUnitFeed;

// Which sections run: --skip, --only and --dry-run by their names; the
// parts of a dump (--data-only, --schema-only, --section, --table) by what
// the reading pass learnt of each section, in the order they come.
class CSectionChoice final : public ITavrinSectionFilter {
public:
    CSectionChoice(const CRunOptions& options, CProgressBar* bar)
        : m_options(options),
          m_skips(options.skips.begin(), options.skips.end()),
          m_onlys(options.onlys.begin(), options.onlys.end()),
          m_dryRun(options.dryRun),
          m_bar(bar) {}

    bool Skips(const std::string& name) const {
        return m_dryRun || m_skips.count(name) != 0 || (!m_onlys.empty() && m_onlys.count(name) == 0);
    }
    // Whether the parts chosen take a section of part (its "part" property)
    // holding table (empty for none).
    bool TakesPart(const std::string& part, const std::string& table) const {
        if (!ChoosesParts()) return true;
        const CRunOptions& o = m_options;
        if (o.dataOnly || (!o.tables.empty() && o.sections.empty())) {
            if (part != kPartData) return false;
        } else if (o.schemaOnly) {
            if (part != kPartPreData && part != kPartPostData) return false;
        } else if (std::find(o.sections.begin(), o.sections.end(), part) == o.sections.end()) {
            return false;
        }
        if (o.tables.empty() || part != kPartData) return true;
        return std::any_of(o.tables.begin(), o.tables.end(),
                           [&](const std::string& wanted) { return TableMatches(table, wanted); });
    }
    bool ChoosesParts() const {
        return m_options.dataOnly || m_options.schemaOnly || !m_options.sections.empty() ||
               !m_options.tables.empty();
    }
    // A dump's table name that --table wanted names: the same, or the same
    // after the schema.
    static bool TableMatches(const std::string& table, const std::string& wanted) {
        return table == wanted || (table.size() > wanted.size() &&
                                   table.compare(table.size() - wanted.size(), wanted.size(), wanted) == 0 &&
                                   table[table.size() - wanted.size() - 1] == '.');
    }
    // The reading pass's verdict for each section, in order, when parts are chosen.
    void SetTakenParts(const std::vector<bool>* taken) { m_taken = taken; }
    int SkipSection(const std::string& name) override {
        if (m_bar) m_bar->SetSection(name);
        const size_t index = m_sections++;
        m_lastSkipped = Skips(name) || (m_taken && index < m_taken->size() && !(*m_taken)[index]);
        return m_lastSkipped ? 1 : 0;
    }
    // The answer for the section the filter was asked about last.
    bool LastSkipped() const { return m_lastSkipped; }
    const std::vector<std::string>& GetSkips() const { return m_options.skips; }
    const std::vector<std::string>& GetOnlys() const { return m_options.onlys; }
    const std::vector<std::string>& Tables() const { return m_options.tables; }

private:
    const CRunOptions& m_options;
    std::set<std::string> m_skips;
    std::set<std::string> m_onlys;
    bool m_dryRun;
    CProgressBar* m_bar;
    const std::vector<bool>* m_taken = nullptr;
    size_t m_sections = 0;
    bool m_lastSkipped = false;
};

// A section that --skip or --only names, and what the script says of it:
// whether it has such a section, else the closest name it has.
struct CNamedSection {
    std::string name;
    bool found = false;
    std::string closest;
    size_t distance = SIZE_MAX;
};

// What the reading pass learnt, and its verdict. Its memory does not grow
// with the number of sections.
struct CRunPlan {
    bool readable = false;
    std::string error;                 // why the script cannot run (readable false)
    std::vector<CNamedSection> named;  // the sections the options name
    std::set<std::string> someSections;  // the first kListedSections names, for messages
    bool moreSections = false;           // ... and the script has others
    std::set<std::string> setColumnKeys;  // the keys of the sections that run
    // The first line after the --resume-after line that stores something
    // (a row or a "Command" line that runs); UINT64_MAX for none.
    uint64_t firstStoringLine = UINT64_MAX;
    uint64_t encodeLine = 0;  // the "Encode" line, 0 for none
    uint64_t lines = 0;
    uint64_t resumeRowLine = 0;  // the row that the --resume-after line lies in, 0 for none
    // When the options choose parts of a dump: per section, in order,
    // whether they take it; whether any section names its part; the
    // --table names that no section's table matches.
    std::vector<bool> taken;
    bool partsMarked = false;
    std::set<std::string> tablesNotFound;
    bool unboundRecords = false;  // an encrypted script of the older form
};

// Replacement data from --set and --set-null. The operator keeps pointers
// into these strings, so they live for the whole run.
struct CReplacement {
    std::string key;
    std::string value;
    bool isNull;
};

// Reads the script as the run will, without a database; with units, also
// cuts it into the units of a load on several connections.
void PlanRun(const std::string& script, TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key,
             const CSectionChoice& choice, uint64_t resumeAfter, CRunPlan& plan,
             CLoadPlanner* units);

// A message of the check of the options against the script: an error, or a
// warning about the script.
struct CPlanNote {
    bool warning;
    std::string text;
};

// replacements := --set and --set-null, the last for a key winning; false
// (having said why) for a --set without KEY=.
bool ParseReplacements(const CRunOptions& options, std::vector<CReplacement>& replacements);

// Whether the options fit the script: every section they name exists, every
// "SetColumn" key of a section that runs has a value. Notes why not and
// returns the exit status; notes warnings about values the script never
// takes.
int CheckOptionsAgainstPlan(const CRunOptions& options, const std::vector<CReplacement>& replacements,
                            const CRunPlan& plan, const std::string& name,
                            std::vector<CPlanNote>& notes);

// The reading pass of a run, before the load or on a thread beside it. Its
// verdict: the script can be read to its end and the options fit it. Beside
// the load, nothing of the run may commit before a good verdict, and none of
// the script's own SQL may run; a refused script is rolled back.
class CReadingPass {
public:
    CReadingPass(const CRunOptions& options, const std::vector<CReplacement>& replacements,
                 TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key, const CSectionChoice& choice,
                 const std::string& name)
        : m_options(options),
          m_replacements(replacements),
          m_type(type),
          m_key(key),
          m_choice(choice),
          m_name(name) {}
    ~CReadingPass() {
        if (m_thread.joinable()) m_thread.join();
    }
    CReadingPass(const CReadingPass&) = delete;
    CReadingPass& operator=(const CReadingPass&) = delete;

    // Reads the script here (Read) or on a thread of its own (Start); with
    // units, cuts it into the units of a load on several connections, and
    // feed then hears the verdict.
    void Read(CLoadPlanner* units, CUnitFeed* feed);
    void Start(CLoadPlanner* units, CUnitFeed* feed);
    // Asks op's run to stop once the script is refused (at once if it is).
    void StopOnRefusal(CTavrinOperator1* op);
    // Whether the verdict is in, and good; never waits.
    bool Good() const { return m_state.load() == kGood; }
    // Waits for the verdict: true when good.
    bool WaitGood();
    // Waits for the verdict and says it, once: kExitOk (with the warnings),
    // or the exit status of a refused script, having said why and, with
    // rolledBack, that the database is as it was.
    int Report(CRun& run, bool rolledBack);
    // Once the verdict is in.
    const CRunPlan& Plan() const { return m_plan; }

private:
    enum : int { kPending, kGood, kRefused };

    const CRunOptions& m_options;
    const std::vector<CReplacement>& m_replacements;
    TAVRIN_ENCRYPTION_TYPE m_type;
    const CEncryptionKey& m_key;
    const CSectionChoice& m_choice;
    const std::string& m_name;
    CRunPlan m_plan;
    int m_status = kExitOk;  // of the options against the script
    std::vector<CPlanNote> m_notes;
    std::atomic<int> m_state{kPending};
    std::atomic<CTavrinOperator1*> m_stopped{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_given;
    std::thread m_thread;
    bool m_reported = false;
    int m_reportedStatus = kExitOk;
};
