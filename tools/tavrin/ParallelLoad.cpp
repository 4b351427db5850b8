// run --jobs: the units of a script and the jobs that load them (see
// ParallelLoad.h for the rules).
#include "ParallelLoad.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kNoUnit = SIZE_MAX;
// Rows between the places where a unit may end inside a table block.
constexpr uint64_t kCutRows = 10000;
constexpr unsigned kMaxJobs = 64;

// The jobs' operators and sessions, for StopLoadJobs.
std::atomic<CTavrinOperator1*> g_jobOperators[kMaxJobs];
std::atomic<CDbSession1*> g_jobSessions[kMaxJobs];
std::atomic<bool> g_stopAsked{false};  // also before the jobs were there

typedef std::chrono::steady_clock CClock;

// Which unit may do what: handed out in order, stored in order.
class CLoadSchedule {
public:
    explicit CLoadSchedule(const std::vector<CLoadUnit>& units) : m_units(units) {}

    // The next unit, or kNoUnit when none is left or the load has ended.
    // Waits while a unit that runs alone is not stored. inTurn := the unit
    // must wait for its turn before it starts (it runs alone).
    size_t Claim(bool& inTurn) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_ended || m_next >= m_units.size() || m_alone == kNoUnit ||
                   m_alone < m_stored.load();
        });
        if (m_ended || m_next >= m_units.size()) return kNoUnit;
        const size_t unit = m_next++;
        const CLoadUnit& claimed = m_units[unit];
        inTurn = claimed.alone;
        if (claimed.alone) m_alone = unit;
        return unit;
    }
    // Waits until every unit before unit is stored: true; false once the
    // load has ended before that.
    bool WaitTurn(size_t unit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended || m_stored.load() == unit; });
        return !m_ended;
    }
    bool IsTurn(size_t unit) const { return m_stored.load() == unit; }
    // The unit (in its turn) is stored; report runs before the next unit's
    // turn comes.
    template <class FReport>
    void Stored(size_t unit, FReport&& report) {
        std::lock_guard<std::mutex> lock(m_mutex);
        report();
        m_stored = unit + 1;
        m_changed.notify_all();
    }
    // Nothing after this point is to be stored.
    void End() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    // What the database said of a table's independence, asked once.
    bool Independent(CDbSession1& session, const std::string& table) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto known = m_independent.find(table);
            if (known != m_independent.end()) return known->second;
        }
        int independent = 0;
        const bool asked = session.IsTableIndependent(table.c_str(), independent) != 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_independent[table] = asked && independent;
        return asked && independent;
    }

private:
    const std::vector<CLoadUnit>& m_units;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    std::atomic<size_t> m_stored{0};  // units [0, m_stored) are stored
    size_t m_alone = kNoUnit;         // the last unit claimed that runs alone
    bool m_ended = false;

public:
    // The section whose figures the next unit goes on with (under the lock,
    // as Stored's report runs).
    bool hasOpenSection = false;
    CSectionResult openSection;
    CClock::time_point openSince;
    CTavrinRunCounters total;  // what the stored units stored

private:
    std::map<std::string, bool> m_independent;
};

// A job's commit gate: its unit's rows commit in their turn.
class CTurnGate final : public CDbCommitGate {
public:
    explicit CTurnGate(const CLoadSchedule& schedule) : m_schedule(schedule) {}
    void SetUnit(size_t unit) { m_unit = unit; }
    int MayCommit() override { return m_schedule.IsTurn(m_unit.load()) ? 1 : 0; }

private:
    const CLoadSchedule& m_schedule;
    std::atomic<size_t> m_unit{kNoUnit};
};

// Stops a job's operator at its unit's end, and keeps each section's figures.
class CUnitWatch final : public ITavrinSectionFilter, public ITavrinProgress {
public:
    CUnitWatch(CTavrinOperator1& op, ILoadHost& host) : m_op(op), m_host(host) {}

    void Begin(const CLoadUnit& unit) {
        m_unit = &unit;
        m_reachedEnd = false;
        m_sections.clear();
    }
    // The unit was read to its end (the run then stopped there, or at the
    // script's end).
    bool ReachedEnd() const { return m_reachedEnd; }
    // The unit's sections, when it has run.
    std::vector<CSectionResult>& Sections() {
        CloseSection();
        return m_sections;
    }

    int SkipSection(const std::string& name) override {
        const uint64_t line = m_op.GetLastLineNumber();
        if (line > m_unit->last) {
            StopHere();
            return 1;
        }
        // A section line read again (the run pushed it back) is the same section.
        if (m_inSection && line == m_sectionLine) return m_sections.back().skipped ? 1 : 0;
        m_sectionLine = line;
        if (line < m_unit->first) {
            // Read over; a unit that begins inside a section (a resumed
            // run's first) counts what that section stores after it.
            if (!m_unit->beginsInSection) return 1;
            m_sections.clear();
            m_inSection = false;
        }
        CloseSection();
        const bool skipped = m_host.Skips(name);
        m_sections.push_back({name, 0, 0, 0, 0, skipped});
        m_sectionStart = m_op.GetRunCounters();
        m_sectionClock = CClock::now();
        m_inSection = true;
        return skipped ? 1 : 0;
    }
    void SendMessage(uint32_t, uintptr_t, intptr_t) override {}
    void OnRunProgress(const CTavrinRunCounters&) override {
        if (!m_reachedEnd && m_op.GetLastLineNumber() >= m_unit->last) StopHere();
    }

private:
    void StopHere() {
        m_reachedEnd = true;
        m_op.RequestStop();
    }
    void CloseSection() {
        if (!m_inSection) return;
        m_inSection = false;
        const CTavrinRunCounters& now = m_op.GetRunCounters();
        CSectionResult& section = m_sections.back();
        section.tables = now.tablesOpened - m_sectionStart.tablesOpened;
        section.rows = now.rowsStored - m_sectionStart.rowsStored;
        section.blobBytes = now.blobBytes - m_sectionStart.blobBytes;
        section.seconds = std::chrono::duration<double>(CClock::now() - m_sectionClock).count();
    }

    CTavrinOperator1& m_op;
    ILoadHost& m_host;
    const CLoadUnit* m_unit = nullptr;
    bool m_reachedEnd = false;
    std::vector<CSectionResult> m_sections;
    bool m_inSection = false;
    uint64_t m_sectionLine = 0;
    CTavrinRunCounters m_sectionStart;
    CClock::time_point m_sectionClock;
};

// One connection and its operator.
struct CJob {
    CDbConnection connection;
    CTavrinRef<CTavrinOperator1> op;
    std::unique_ptr<CTurnGate> gate;
    std::unique_ptr<CUnitWatch> watch;
    // How it ended the load, if it did.
    enum class EFailure { kNone, kUnit, kCommit } failure = EFailure::kNone;
    size_t failedUnit = kNoUnit;
    bool othersRan = false;  // ... while other units could run beside it
    std::string databaseErrorBefore;
};

// Runs units until none is left or the load ends.
void RunJob(CJob& job, CLoadSchedule& schedule, const std::vector<CLoadUnit>& units,
            ILoadHost& host) {
    CDbSession1& session = *job.connection.session;
    CTavrinOperator1& op = *job.op;
    for (;;) {
        bool inTurn = false;
        const size_t unit = schedule.Claim(inTurn);
        if (unit == kNoUnit) return;
        const CLoadUnit& part = units[unit];
        for (const std::string& table : part.tables) {
            if (!inTurn && !schedule.Independent(session, table)) inTurn = true;
        }
        if (inTurn && !schedule.WaitTurn(unit)) return;
        job.gate->SetUnit(unit);
        job.watch->Begin(part);
        job.databaseErrorBefore = session.GetLastError();
        op.SetResumeAfterLine(part.first - 1);
        bool ran = op.PrepareExecute(job.watch.get()) != 0;
        while (ran && !op.IsEOS()) ran = op.ExecuteSection(0) != 0;
        const bool whole =
            ran || (job.watch->ReachedEnd() && TavrinIsRunInterrupted(op.GetErrorRecord()));
        // What the unit stored (up to its failure) commits in its turn.
        if (!schedule.WaitTurn(unit)) return;
        if (!session.CommitHeld()) {
            job.failure = CJob::EFailure::kCommit;
        } else if (!whole) {
            job.failure = CJob::EFailure::kUnit;
        }
        if (job.failure != CJob::EFailure::kNone) {
            job.failedUnit = unit;
            job.othersRan = !part.alone;
            schedule.End();
            StopLoadJobs(false, false);
            return;
        }
        // In order, as the schedule's lock holds the next turn back.
        schedule.Stored(unit, [&] {
            std::vector<CSectionResult>& sections = job.watch->Sections();
            for (size_t i = 0; i < sections.size(); ++i) {
                CSectionResult& section = sections[i];
                schedule.total.rowsStored += section.rows;
                schedule.total.blobBytes += section.blobBytes;
                CClock::time_point since = CClock::now() - std::chrono::duration_cast<CClock::duration>(
                                                                std::chrono::duration<double>(section.seconds));
                if (i == 0 && part.beginsInSection && schedule.hasOpenSection) {
                    // The section an earlier unit began goes on here (its
                    // table, opened again, counts once).
                    const CSectionResult& open = schedule.openSection;
                    section.tables += open.tables - (section.tables && open.tables ? 1 : 0);
                    section.rows += open.rows;
                    section.blobBytes += open.blobBytes;
                    since = schedule.openSince;
                    section.seconds = std::chrono::duration<double>(CClock::now() - since).count();
                    schedule.hasOpenSection = false;
                }
                if (i + 1 == sections.size() && part.endsInSection) {
                    schedule.openSection = section;
                    schedule.openSince = since;
                    schedule.hasOpenSection = true;
                } else {
                    schedule.total.tablesOpened += section.tables;
                    host.SectionStored(section);
                }
            }
        });
    }
}

}  // namespace

void CLoadPlanner::EndGap(uint64_t last) {
    if (last < m_gapFirst) return;
    CLoadUnit gap;
    gap.first = m_gapFirst;
    gap.last = last;
    gap.alone = m_gapStores;
    m_pieces.push_back(gap);
    m_isGap.push_back(true);
    m_gapStores = false;
}

void CLoadPlanner::Take(const CScriptLine& line, TAVRIN_COMMAND_MODE command) {
    if (command == TAVRIN_COMMAND_SECTION) {
        EndGap(line.number - 1);
        m_open = CLoadUnit();
        m_open.first = line.number;
        m_inSection = true;
        return;
    }
    const bool runsAlone = command == TAVRIN_COMMAND_COMMAND || command == TAVRIN_COMMAND_UPDATE_TABLE;
    if (!m_inSection) {
        if (runsAlone || command == TAVRIN_COMMAND_INSERT_TABLE) m_gapStores = true;
        return;
    }
    if (runsAlone) m_open.alone = true;
    if (command == TAVRIN_COMMAND_INSERT_TABLE) {
        m_inInsert = true;
        m_rowsSinceCut = 0;
    } else if (command == TAVRIN_COMMAND_INSERT_TABLE_END || command == TAVRIN_COMMAND_UPDATE_TABLE) {
        m_inInsert = false;
    } else if (m_inInsert && (command == TAVRIN_COMMAND_COLUMN_DATA ||
                              command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END)) {
        if (++m_rowsSinceCut == kCutRows) {
            m_rowsSinceCut = 0;
            m_open.cuts.push_back(line.number);
        }
    }
    if (command == TAVRIN_COMMAND_INSERT_TABLE) {
        const std::string table(line.Text(1));
        if (std::find(m_open.tables.begin(), m_open.tables.end(), table) == m_open.tables.end()) {
            m_open.tables.push_back(table);
        }
    }
    if (command == TAVRIN_COMMAND_SECTION_END) {
        m_open.last = line.number;
        m_pieces.push_back(std::move(m_open));
        m_isGap.push_back(false);
        m_inSection = false;
        m_gapFirst = line.number + 1;
    }
}

std::vector<CLoadUnit> CLoadPlanner::Finish(uint64_t lines, unsigned jobs, uint64_t resumeAfter) {
    EndGap(lines);
    // About one unit a job: a job that finished waits for its turn to
    // commit, and parts of one table contend for it in the database.
    const uint64_t target = std::max<uint64_t>(1, lines / std::max(jobs, 1u));
    std::vector<CLoadUnit> units;
    bool open = false;  // the last unit may take more sections
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        CLoadUnit piece = m_pieces[i];
        if (piece.last <= resumeAfter) continue;
        if (piece.first <= resumeAfter) {
            piece.first = resumeAfter + 1;
            piece.beginsInSection = !m_isGap[i];
        }
        if (m_isGap[i] && !piece.alone) {
            // Lines that store nothing go with a unit beside them.
            if (!units.empty() && (i + 1 == m_pieces.size())) {
                units.back().last = piece.last;
            } else if (i + 1 < m_pieces.size()) {
                m_pieces[i + 1].first = piece.first;
            } else {
                units.push_back(piece);
            }
            continue;
        }
        if (open && !piece.alone && piece.last - units.back().first + 1 <= target) {
            CLoadUnit& last = units.back();
            last.last = piece.last;
            for (const std::string& table : piece.tables) {
                if (std::find(last.tables.begin(), last.tables.end(), table) == last.tables.end()) {
                    last.tables.push_back(table);
                }
            }
            continue;
        }
        // A section longer than a unit goes in parts, cut after rows.
        const uint64_t end = piece.last;
        for (const uint64_t cut : piece.cuts) {
            if (piece.alone || cut < piece.first || cut - piece.first + 1 < target ||
                end - cut < target / 2) {
                continue;
            }
            CLoadUnit part = piece;
            part.last = cut;
            part.endsInSection = true;
            part.cuts.clear();
            units.push_back(std::move(part));
            piece.first = cut + 1;
            piece.beginsInSection = true;
        }
        piece.cuts.clear();
        units.push_back(std::move(piece));
        open = !units.back().alone;
    }
    return units;
}

int RunLoad(const std::vector<CLoadUnit>& units, unsigned jobs, ILoadHost& host) {
    jobs = std::min<unsigned>({jobs, kMaxJobs, static_cast<unsigned>(std::max<size_t>(units.size(), 1))});
    CLoadSchedule schedule(units);
    std::vector<std::unique_ptr<CJob>> all;
    std::string error;
    for (unsigned i = 0; i < jobs; ++i) {
        auto job = std::make_unique<CJob>();
        if (!host.Connect(job->connection, error)) return host.StartFailed(error);
        CComponentBase* object = nullptr;
        TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object);
        job->op = CTavrinRef<CTavrinOperator1>(static_cast<CTavrinOperator1*>(object));
        job->op->Initialize(job->connection.session.Get());
        if (!host.SetUp(*job->op)) return host.StartFailed(job->op->GetErrorRecord().message);
        job->gate = std::make_unique<CTurnGate>(schedule);
        job->watch = std::make_unique<CUnitWatch>(*job->op, host);
        job->op->SetSectionFilter(job->watch.get());
        if (!job->connection.session->SetCommitGate(job->gate.get())) {
            return host.StartFailed(job->connection.session->GetLastError());
        }
        all.push_back(std::move(job));
    }
    for (unsigned i = 0; i < jobs; ++i) {
        g_jobOperators[i] = all[i]->op.Get();
        g_jobSessions[i] = all[i]->connection.session.Get();
    }
    if (g_stopAsked) StopLoadJobs(false, false);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < jobs; ++i) {
        threads.emplace_back(RunJob, std::ref(*all[i]), std::ref(schedule), std::cref(units),
                             std::ref(host));
    }
    for (std::thread& thread : threads) thread.join();
    for (unsigned i = 0; i < jobs; ++i) {
        g_jobOperators[i] = nullptr;
        g_jobSessions[i] = nullptr;
    }
    host.Stored(schedule.total);
    // At most one job ended the load: the others gave up when it did.
    for (const std::unique_ptr<CJob>& job : all) {
        const CDbSession1& session = *job->connection.session;
        switch (job->failure) {
            case CJob::EFailure::kNone:
                continue;
            case CJob::EFailure::kUnit:
                return host.UnitFailed(*job->op, session, job->databaseErrorBefore,
                                       units[job->failedUnit].first - 1, job->othersRan);
            case CJob::EFailure::kCommit:
                return host.CommitFailed(session, units[job->failedUnit].first - 1);
        }
    }
    return host.Succeeded(schedule.total);
}

void StopLoadJobs(bool cancel, bool any) {
    g_stopAsked = true;
    for (unsigned i = 0; i < kMaxJobs; ++i) {
        if (CTavrinOperator1* op = g_jobOperators[i].load()) op->RequestStop();
        if (!cancel) continue;
        if (CDbSession1* session = g_jobSessions[i].load()) session->CancelStatement(any ? 1 : 0);
    }
}
