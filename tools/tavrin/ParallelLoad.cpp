// run --jobs: the units of a script and the jobs that load them (see
// ParallelLoad.h for the rules).
#include "ParallelLoad.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

}  // namespace

// Which unit may do what: handed out in order as the feed gives them,
// stored in order.
class CLoadSchedule {
public:
    explicit CLoadSchedule(CUnitFeed& feed) : m_feed(feed) {}

    // The next unit: its index (kNoUnit when none is left or the load has
    // ended) and, once the feed holds it, the unit itself; before that (the
    // reading pass has only reached its first line) its first line. Waits
    // for the feed, and while a unit that runs alone is not stored.
    struct CClaim {
        size_t unit = kNoUnit;
        const CLoadUnit* known = nullptr;
        uint64_t first = 0;
    };
    CClaim Claim() {
        std::unique_lock<std::mutex> lock(m_feed.m_mutex);
        const auto aloneWaiting = [&] {
            for (size_t i = m_stored.load(); i < std::min(m_next, m_feed.m_units.size()); ++i) {
                if (m_feed.m_units[i].alone) return true;
            }
            return false;
        };
        const auto refused = [&] { return m_feed.m_closed && !m_feed.m_good; };
        m_feed.m_changed.wait(lock, [&] {
            return m_ended || refused() || (m_feed.m_closed && m_next >= m_feed.m_units.size()) ||
                   (!aloneWaiting() && (m_next < m_feed.m_units.size() ||
                                        (m_next == m_feed.m_units.size() && m_feed.m_next != 0)));
        });
        CClaim claim;
        if (m_ended || refused() || m_next > m_feed.m_units.size()) return claim;
        if (m_next == m_feed.m_units.size() && (m_feed.m_closed || m_feed.m_next == 0)) return claim;
        claim.unit = m_next++;
        if (claim.unit < m_feed.m_units.size()) {
            claim.known = &m_feed.m_units[claim.unit];
            claim.first = claim.known->first;
        } else {
            claim.first = m_feed.m_next;
        }
        return claim;
    }
    // Waits until the feed holds unit; null once the load has ended or the
    // script was refused before that.
    const CLoadUnit* WaitUnit(size_t unit) {
        std::unique_lock<std::mutex> lock(m_feed.m_mutex);
        m_feed.m_changed.wait(lock, [&] { return m_ended || m_feed.m_closed || unit < m_feed.m_units.size(); });
        return !m_ended && unit < m_feed.m_units.size() ? &m_feed.m_units[unit] : nullptr;
    }
    // Waits until every unit before unit is stored and, with verdict, the
    // reading pass has found the script good: true; false once the load
    // has ended before that, or the script was refused.
    bool WaitTurn(size_t unit, bool verdict) {
        std::unique_lock<std::mutex> lock(m_feed.m_mutex);
        m_feed.m_changed.wait(lock, [&] {
            return m_ended || (verdict && m_feed.m_closed && !m_feed.m_good) ||
                   (m_stored.load() == unit && (!verdict || m_feed.m_closed));
        });
        return !m_ended && (!verdict || m_feed.m_good);
    }
    // Whether the unit's rows may commit now.
    bool MayCommit(size_t unit) const { return m_stored.load() == unit && m_feed.m_good.load(); }
    // The unit (in its turn) is stored; report runs before the next unit's
    // turn comes.
    template <class FReport>
    void Stored(size_t unit, FReport&& report) {
        std::lock_guard<std::mutex> lock(m_feed.m_mutex);
        report();
        m_stored = unit + 1;
        m_feed.m_changed.notify_all();
    }
    // Nothing after this point is to be stored.
    void End() {
        std::lock_guard<std::mutex> lock(m_feed.m_mutex);
        m_ended = true;
        m_feed.m_changed.notify_all();
    }
    // What the database said of a table's independence, asked once.
    bool Independent(CDbSession1& session, const std::string& table) {
        {
            std::lock_guard<std::mutex> lock(m_feed.m_mutex);
            const auto known = m_independent.find(table);
            if (known != m_independent.end()) return known->second;
        }
        int independent = 0;
        const bool asked = session.IsTableIndependent(table.c_str(), independent) != 0;
        std::lock_guard<std::mutex> lock(m_feed.m_mutex);
        m_independent[table] = asked && independent;
        return asked && independent;
    }

private:
    CUnitFeed& m_feed;
    size_t m_next = 0;
    std::atomic<size_t> m_stored{0};  // units [0, m_stored) are stored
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

namespace {

// A job's commit gate: its unit's rows commit in their turn.
class CTurnGate final : public CDbCommitGate {
public:
    explicit CTurnGate(const CLoadSchedule& schedule) : m_schedule(schedule) {}
    void SetUnit(size_t unit) { m_unit = unit; }
    int MayCommit() override { return m_schedule.MayCommit(m_unit.load()) ? 1 : 0; }

private:
    const CLoadSchedule& m_schedule;
    std::atomic<size_t> m_unit{kNoUnit};
};

// Starts a unit in its turn where it must wait for it (it runs alone, or
// its tables depend on others): true, or false once the load has ended.
bool EnterUnit(CLoadSchedule& schedule, CDbSession1& session, size_t unit, const CLoadUnit& part) {
    bool inTurn = part.alone;
    for (const std::string& table : part.tables) {
        if (!inTurn && !schedule.Independent(session, table)) inTurn = true;
    }
    // A script's own SQL runs only once the script is known good.
    return !inTurn || schedule.WaitTurn(unit, part.alone);
}

// Stops a job's operator at its unit's end, and keeps each section's
// figures. A unit claimed before the feed holds it is read up to its first
// line ("Section") while the reading pass reads it, and waits there.
class CUnitWatch final : public ITavrinSectionFilter, public ITavrinProgress {
public:
    CUnitWatch(CTavrinOperator1& op, ILoadHost& host, CLoadSchedule& schedule, CDbSession1& session)
        : m_op(op), m_host(host), m_schedule(schedule), m_session(session) {}

    // known: null until the feed holds the unit, which begins at first.
    void Begin(size_t index, const CLoadUnit* known, uint64_t first) {
        m_index = index;
        m_unit = known;
        m_first = first;
        m_reachedEnd = false;
        m_sections.clear();
    }
    // The unit, once it has started (null when the load ended before).
    const CLoadUnit* Unit() const { return m_unit; }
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
        if (!m_unit) {
            if (line < m_first) return 1;
            const CLoadUnit* unit = m_schedule.WaitUnit(m_index);
            if (!unit || !EnterUnit(m_schedule, m_session, m_index, *unit)) {
                m_op.RequestStop();
                return 1;
            }
            m_unit = unit;
        }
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
        if (m_unit && !m_reachedEnd && m_op.GetLastLineNumber() >= m_unit->last) StopHere();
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
    CLoadSchedule& m_schedule;
    CDbSession1& m_session;
    size_t m_index = kNoUnit;
    const CLoadUnit* m_unit = nullptr;
    uint64_t m_first = 0;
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
    uint64_t failedFirst = 0;  // the first line of the unit that failed
    bool othersRan = false;  // ... while other units could run beside it
    std::string databaseErrorBefore;
};

// Runs units until none is left or the load ends.
void RunJob(CJob& job, CLoadSchedule& schedule, ILoadHost& host) {
    CDbSession1& session = *job.connection.session;
    CTavrinOperator1& op = *job.op;
    for (;;) {
        const CLoadSchedule::CClaim claim = schedule.Claim();
        if (claim.unit == kNoUnit) return;
        const size_t unit = claim.unit;
        if (claim.known && !EnterUnit(schedule, session, unit, *claim.known)) return;
        job.gate->SetUnit(unit);
        job.watch->Begin(unit, claim.known, claim.first);
        job.databaseErrorBefore = session.GetLastError();
        op.SetResumeAfterLine(claim.first - 1);
        bool ran = op.PrepareExecute(job.watch.get()) != 0;
        while (ran && !op.IsEOS()) ran = op.ExecuteSection(0) != 0;
        const CLoadUnit* const started = job.watch->Unit();
        const bool whole = started && (ran || (job.watch->ReachedEnd() &&
                                               TavrinIsRunInterrupted(op.GetErrorRecord())));
        // What the unit stored (up to its failure) commits in its turn,
        // once the script is known good.
        if (!schedule.WaitTurn(unit, true)) return;
        if (!session.CommitHeld()) {
            job.failure = CJob::EFailure::kCommit;
        } else if (!whole) {
            job.failure = CJob::EFailure::kUnit;
        }
        if (job.failure != CJob::EFailure::kNone) {
            job.failedFirst = claim.first;
            job.othersRan = started && !started->alone;
            schedule.End();
            StopLoadJobs(false, false);
            return;
        }
        // In order, as the schedule's lock holds the next turn back.
        const CLoadUnit& part = *started;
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

void CUnitFeed::Add(CLoadUnit unit, uint64_t next) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_units.push_back(std::move(unit));
    m_next = next;
    m_changed.notify_all();
}

void CUnitFeed::Close(bool good) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_good = good;
        m_changed.notify_all();
    }
    if (!good) StopLoadJobs(false, false);
}

CLoadPlanner::CLoadPlanner(CUnitFeed& feed, uint64_t scriptBytes, unsigned jobs, uint64_t resumeAfter)
    : m_feed(feed),
      m_scriptBytes(scriptBytes),
      m_target(std::max<uint64_t>(1, scriptBytes / std::max(jobs, 1u))),
      m_resumeAfter(resumeAfter) {}

void CLoadPlanner::AddTable(const std::string& table) {
    if (std::find(m_unit.tables.begin(), m_unit.tables.end(), table) == m_unit.tables.end()) {
        m_unit.tables.push_back(table);
    }
}

void CLoadPlanner::Publish(uint64_t last, bool inSection, bool atSection) {
    CLoadUnit next;
    next.first = last + 1;
    next.beginsInSection = inSection;
    m_unit.last = last;
    m_unit.endsInSection = inSection;
    if (inSection && m_inInsert) next.tables.push_back(m_insertTable);
    m_feed.Add(std::exchange(m_unit, std::move(next)), atSection ? last + 1 : 0);
}

void CLoadPlanner::Take(const CScriptLine& line, TAVRIN_COMMAND_MODE command, uint64_t end) {
    const uint64_t start = m_lineEnd;
    m_lineEnd = end;
    const bool taken = line.number > m_resumeAfter;
    if (taken && m_unit.first == 0) {
        // The first line the load runs.
        m_unit.first = line.number;
        m_unit.beginsInSection = m_inSection && command != TAVRIN_COMMAND_SECTION;
        if (m_inInsert) m_unit.tables.push_back(m_insertTable);
        m_unitStart = start;
    }
    if (command == TAVRIN_COMMAND_SECTION) {
        // A unit that runs alone, or is big enough, ends at a section bound.
        if (taken && m_unit.first < line.number &&
            (m_unit.alone || start - m_unitStart >= m_target / 2)) {
            Publish(line.number - 1, false, true);
            m_unitStart = start;
        }
        m_pieceFirst = line.number;
        m_inSection = true;
        return;
    }
    if (command == TAVRIN_COMMAND_SECTION_END) {
        m_inSection = false;
        m_pieceFirst = line.number + 1;
        return;
    }
    if (command == TAVRIN_COMMAND_INSERT_TABLE) {
        m_inInsert = true;
        m_insertTable = line.Text(1);
        m_rowsSinceCut = 0;
        if (taken) AddTable(m_insertTable);
    } else if (command == TAVRIN_COMMAND_INSERT_TABLE_END || command == TAVRIN_COMMAND_UPDATE_TABLE) {
        m_inInsert = false;
    }
    if (!taken) return;
    const bool runsAlone = command == TAVRIN_COMMAND_COMMAND || command == TAVRIN_COMMAND_UPDATE_TABLE ||
                           (!m_inSection && command == TAVRIN_COMMAND_INSERT_TABLE);
    if (runsAlone && !m_unit.alone) {
        // The whole sections before this one go on beside it.
        if (m_unit.first < m_pieceFirst) {
            Publish(m_pieceFirst - 1, false);
            m_unitStart = start;  // (close enough: the piece's first bytes count to the head)
        }
        m_unit.alone = true;
        return;
    }
    // A long section goes in parts, cut after rows, unless too little of
    // the script is left.
    if (m_inInsert && m_inSection && !m_unit.alone &&
        (command == TAVRIN_COMMAND_COLUMN_DATA || command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK_END) &&
        ++m_rowsSinceCut == kCutRows) {
        m_rowsSinceCut = 0;
        if (end - m_unitStart >= m_target && m_scriptBytes - std::min(end, m_scriptBytes) >= m_target / 2) {
            Publish(line.number, true);
            m_unitStart = end;
        }
    }
}

void CLoadPlanner::Finish(uint64_t lines) {
    if (m_unit.first != 0 && m_unit.first <= lines) Publish(lines, false);
}

int RunLoad(CUnitFeed& feed, unsigned jobs, ILoadHost& host) {
    jobs = std::min<unsigned>({jobs, kMaxJobs});
#ifdef __GLIBC__
    // Each job fills buffers of about a batch (the rows its session keeps
    // for a replay). By default glibc raises its mapping threshold to the
    // size of the first such block freed, after which these blocks come
    // from the jobs' arenas, whose freed space stays in the process: the
    // memory grew with the rows loaded. A fixed threshold maps every block
    // of a MiB or more on its own and gives it back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    CLoadSchedule schedule(feed);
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
        job->watch = std::make_unique<CUnitWatch>(*job->op, host, schedule, *job->connection.session);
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
        threads.emplace_back(RunJob, std::ref(*all[i]), std::ref(schedule), std::ref(host));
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
                return host.UnitFailed(*job->op, session, job->databaseErrorBefore, job->failedFirst - 1,
                                       job->othersRan);
            case CJob::EFailure::kCommit:
                return host.CommitFailed(session, job->failedFirst - 1);
        }
    }
    if (!feed.Good()) return host.Refused();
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
