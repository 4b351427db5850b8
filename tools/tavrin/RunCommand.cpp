// run: executes a script section by section through the operator. A dry run
// goes through the same steps with every section skipped and a session that
// reaches no database.
//
// The script is read once without a database, beside the load, so that a
// script a run would stop on (an unknown keyword, a line out of order, a
// record that cannot be read, a file cut short) or one that the options do
// not fit (an unknown section, a "SetColumn" key without a value) changes
// nothing: the session holds every commit until that reading's verdict (in
// one transaction, --single-transaction, the commit waits for it), the
// script's own SQL waits for it too, and a script refused is rolled back.
// Where the load needs what the reading learns (which parts of a dump to
// take), and in a dry run, the reading comes first.
//
// The reading pass is RunPlan's, what the run says is RunReport's, its
// signals are RunSignals', and a load on several connections is
// ParallelLoad's; this file connects, runs and ties them together.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "DbUrl.h"
#include "DrySession.h"
#include "DumpParts.h"
#include "ParallelLoad.h"
#include "ProgressBar.h"
#include "RunPlan.h"
#include "RunReport.h"
#include "RunSignals.h"
#include "ScriptScanner.h"
#include "StopSignals.h"
#include "ToolText.h"

namespace {

constexpr uint32_t kDefaultBusyTimeout = 5000;  // milliseconds

std::string NotSupported(const char* option, const CDbSession1& session) {
    const std::string why = session.GetLastError();
    return Format(ToolText::kNotSupported, {option}) + (why.empty() ? "" : ": " + why);
}

uint64_t FileSizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

// Opens the database and sets it up for the run; says why it cannot (as
// JSON too, with --json, unless the URL is a usage error).
// goneOnAfter: set when a load on several connections stored lines 1 to it
// and hands the rest to this connection, which says so when it fails.
int ConnectForRun(const CRunOptions& options, CRun& run, CDbConnection& connection,
                  CDrySession*& drySession, const uint64_t* goneOnAfter) {
    if (options.dryRun) {
        drySession = new CDrySession();
        connection.session.Reset(drySession);
        return kExitOk;
    }
    const auto fail = [&](const std::string& message) {
        return goneOnAfter ? run.FailAfterStored(message, *goneOnAfter)
                           : run.FailScript(message, kExitFailed, false);
    };
    std::string error;
    switch (ConnectDatabase(options.db, options.passwordFile, connection, error)) {
        case EConnect::kConnected:
            break;
        case EConnect::kUsageError:
            PrintError(error);
            return kExitUsage;
        case EConnect::kFailed:
            return fail(error);
    }
    // The default is what the database should wait anyway; only a wait the
    // user asked for must be honoured.
    const bool given = options.busyTimeout >= 0;
    if (!connection.session->SetLockTimeout(given ? static_cast<uint32_t>(options.busyTimeout)
                                                  : kDefaultBusyTimeout) &&
        given) {
        return fail(NotSupported("--busy-timeout", *connection.session));
    }
    if (options.singleTransaction && !connection.session->BeginSingleTransaction()) {
        return run.FailScript(NotSupported("--single-transaction", *connection.session),
                              kExitFailed, false);
    }
    return kExitOk;
}

// The run command's side of a load on several connections.
class CParallelRun final : public ILoadHost {
public:
    CParallelRun(const CRunOptions& options, const std::vector<CReplacement>& replacements,
                 TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key, const std::string& path,
                 CRun& run, CReadingPass& pass)
        : m_options(options),
          m_replacements(replacements),
          m_type(type),
          m_key(key),
          m_path(path),
          m_run(run),
          m_pass(pass),
          m_choice(options, nullptr) {}

    bool Connect(CDbConnection& connection, std::string& error) override {
        if (ConnectDatabase(m_options.db, m_options.passwordFile, connection, error) !=
            EConnect::kConnected) {
            return false;
        }
        const bool given = m_options.busyTimeout >= 0;
        if (!connection.session->SetLockTimeout(
                given ? static_cast<uint32_t>(m_options.busyTimeout) : kDefaultBusyTimeout) &&
            given) {
            error = NotSupported("--busy-timeout", *connection.session);
            return false;
        }
        return true;
    }
    bool SetUp(CTavrinOperator1& op) override {
        op.SetFileName(m_path.c_str());
        for (const CReplacement& replacement : m_replacements) {
            op.AddReplaceData(replacement.key.c_str(),
                              replacement.isNull ? nullptr : replacement.value.c_str(),
                              replacement.isNull ? 1 : 0);
        }
        return op.SetEncryptionType(m_type, m_key) != 0;
    }
    bool Skips(const std::string& section) override { return m_choice.Skips(section); }
    void SectionStored(const CSectionResult& section) override {
        m_run.sections.Add(section);
        if (m_options.json || m_options.quiet) return;
        std::printf("%s\n", Format(ToolText::kSectionSummary,
                                   {DisplayText(section.name), Counted(section.tables, "table"),
                                    Counted(section.rows, "row"), FormatBytes(section.blobBytes),
                                    FormatSeconds(section.seconds),
                                    section.skipped ? ToolText::kSkippedNote : ""})
                                .c_str());
        std::fflush(stdout);
    }
    int StartFailed(const std::string& error) override {
        return m_run.FailScript(error, kExitFailed, false);
    }
    int UnitFailed(const CTavrinOperator1& op, const CDbSession1& session,
                   const std::string& databaseErrorBefore, uint64_t storedBefore,
                   bool othersRan) override {
        if (othersRan && !RunStopSignal() && !session.IsCommitOutcomeUnknown()) {
            m_goOnAfter = std::max(op.GetLastStoredLine(), storedBefore);
            return kLoadGoesOnAlone;
        }
        if (const int status = m_pass.Report(m_run, true); status != kExitOk) return status;
        return m_run.Fail(op, session, databaseErrorBefore, &m_pass.Plan(), storedBefore);
    }
    int CommitFailed(const CDbSession1& session, uint64_t storedBefore) override {
        if (const int status = m_pass.Report(m_run, true); status != kExitOk) return status;
        return m_run.FailLoadCommit(
            Format(ToolText::kCommitFailed,
                   {ScriptDisplayName(m_options.script), DisplayText(session.GetLastError())}),
            session, storedBefore);
    }
    // After kLoadGoesOnAlone: where the rest begins, and what the jobs stored.
    uint64_t GoOnAfter() const { return m_goOnAfter; }
    const CTavrinRunCounters& StoredByJobs() const { return m_stored; }

    void Stored(const CTavrinRunCounters& total) override { m_stored = total; }
    int Succeeded(const CTavrinRunCounters& total) override {
        if (const int status = m_pass.Report(m_run, true); status != kExitOk) return status;
        CTavrinRunCounters counters = total;
        counters.linesRead = m_pass.Plan().lines;
        m_run.Succeed(counters, 0, false);
        return kExitOk;
    }
    int Refused() override { return m_pass.Report(m_run, true); }

private:
    const CRunOptions& m_options;
    const std::vector<CReplacement>& m_replacements;
    TAVRIN_ENCRYPTION_TYPE m_type;
    const CEncryptionKey& m_key;
    const std::string& m_path;
    CRun& m_run;
    CReadingPass& m_pass;
    CSectionChoice m_choice;
    uint64_t m_goOnAfter = 0;
    CTavrinRunCounters m_stored;
};

// A command whose SQL waits for the reading pass's verdict, and does not
// run on a script the pass refused.
class CVerdictCommand final : public CDbCommand1 {
public:
    CVerdictCommand(CDbCommand1* command, CReadingPass& pass) : m_command(command), m_pass(pass) {}
    int Execute(const char* sql, int reserved) override {
        return m_pass.WaitGood() ? m_command->Execute(sql, reserved) : 0;
    }
    int OpenRowset(CDbRowset1** rowset, const char* table, int reserved1, int reserved2) override {
        return m_command->OpenRowset(rowset, table, reserved1, reserved2);
    }

private:
    ~CVerdictCommand() override = default;

    CTavrinRef<CDbCommand1> m_command;
    CReadingPass& m_pass;
};

// The run's session as the operator sees it while the reading pass runs
// beside the load: its commands wait for the verdict (CVerdictCommand); the
// rest is the session's own.
class CVerdictSession final : public CDbSession1 {
public:
    CVerdictSession(CDbSession1& session, CReadingPass& pass) : m_session(session), m_pass(pass) {}
    int CreateCommand(CDbCommand1** command) override {
        CDbCommand1* created = nullptr;
        if (!m_session.CreateCommand(&created)) return 0;
        *command = new CVerdictCommand(created, m_pass);
        return 1;
    }
    std::string GetLastError() const override { return m_session.GetLastError(); }
    int GetTableNames(std::vector<std::string>& names) override { return m_session.GetTableNames(names); }
    int OpenCursor(const char* table, CDbCursor1** cursor) override {
        return m_session.OpenCursor(table, cursor);
    }
    int IsCommitOutcomeUnknown() const override { return m_session.IsCommitOutcomeUnknown(); }
    int IsScriptTransactionOpen(int& open) override { return m_session.IsScriptTransactionOpen(open); }
    int CancelStatement(int any) override { return m_session.CancelStatement(any); }

private:
    ~CVerdictSession() override = default;

    CDbSession1& m_session;
    CReadingPass& m_pass;
};

// Holds the session's commits until the reading pass's verdict is good.
class CVerdictGate final : public CDbCommitGate {
public:
    explicit CVerdictGate(const CReadingPass& pass) : m_pass(pass) {}
    int MayCommit() override { return m_pass.Good() ? 1 : 0; }

private:
    const CReadingPass& m_pass;
};

}  // namespace

int RunCommand(const CRunOptions& options) {
    // The reading pass and the connect can take long, and change nothing.
    SetStopNote(ToolText::kInterruptedBeforeRun);
    EndOnStopSignals();
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    CEncryptionKey key;
    if (const int status = ResolveKeyOptions(options.key, options.script, type, key); status != kExitOk) {
        return status;
    }
    std::vector<CReplacement> replacements;
    if (!ParseReplacements(options, replacements)) return kExitUsage;
    if (int(options.dataOnly) + int(options.schemaOnly) + int(!options.sections.empty()) > 1 ||
        (!options.tables.empty() && (options.schemaOnly || !options.sections.empty()))) {
        PrintError(ToolText::kRunPartsConflict);
        return kExitUsage;
    }
    if (options.db.empty() && !options.dryRun) {
        PrintError(ToolText::kNoDatabase);
        return kExitUsage;
    }
    if (options.jobs > 1 && options.singleTransaction) {
        PrintError(ToolText::kJobsInSingle);
        return kExitUsage;
    }
    // The longest wait every database takes (PostgreSQL's lock_timeout is an
    // int of milliseconds).
    if (options.busyTimeout > static_cast<int64_t>(INT32_MAX)) {
        PrintError(Format(ToolText::kBusyTimeoutRange,
                          {std::to_string(options.busyTimeout), std::to_string(INT32_MAX)}));
        return kExitUsage;
    }
    const std::string name = ScriptDisplayName(options.script);
    std::string path;
    std::string error;
    // Once, before any reader opens it (the standard input is copied here).
    if (!ResolveScriptPath(options.script, path, error)) {
        PrintError(error);
        return kExitFailed;
    }

    const CSectionChoice choice(options, nullptr);
    CRun run(options, name);
    // The reading pass runs beside the load, unless the load needs what it
    // learns (which parts of a dump to take) or reaches no database.
    const bool beside = !choice.ChoosesParts() && !options.dryRun;
    uint64_t scriptBytes = 0;
    if (beside) {
        // A script that does not open leaves the database untouched (not
        // even made).
        CScriptScanner opened;
        if (!opened.Open(options.script, type, key, error)) return run.FailScript(error, kExitFailed, false);
        scriptBytes = opened.GetFileSize();
    }
    // Several connections for a server's load; SQLite takes one writer at a
    // time, and a dry run reaches no database. The parts of a dump are
    // chosen section by section in the script's order, on one connection.
    const bool parallel = options.jobs > 1 && !options.dryRun &&
                          LocalDatabaseFile(options.db).empty() && !choice.ChoosesParts();
    if (options.jobs > 1 && !parallel && !options.quiet && !options.json) {
        PrintNote(Format(choice.ChoosesParts() ? ToolText::kOneConnectionForParts : ToolText::kOneConnection,
                         {std::to_string(options.jobs)}));
    }
    CReadingPass pass(options, replacements, type, key, choice, name);
    CUnitFeed feed;
    CLoadPlanner loadPlanner(feed, scriptBytes, options.jobs, options.resumeAfter);
    if (beside) {
        pass.Start(parallel ? &loadPlanner : nullptr, parallel ? &feed : nullptr);
    } else {
        pass.Read(nullptr, nullptr);
        if (const int status = pass.Report(run, false); status != kExitOk) return status;
    }

    uint64_t resumeAfter = options.resumeAfter;
    bool goneOn = false;  // the load on several connections handed the rest to one
    CTavrinRunCounters storedByJobs;
    if (parallel) {
        CParallelRun load(options, replacements, type, key, path, run, pass);
        const CRunSignals signals(nullptr, nullptr);
        const int status = RunLoad(feed, options.jobs, load);
        if (status != kLoadGoesOnAlone) return status;
        resumeAfter = load.GoOnAfter();
        goneOn = true;
        storedByJobs = load.StoredByJobs();
        if (!options.quiet && !options.json) {
            PrintNote(Format(ToolText::kGoingOnAlone, {std::to_string(resumeAfter)}));
        }
    }

    // A database file that the run makes goes again when the script is
    // refused and the file holds nothing (once the connection is closed).
    struct CMadeFile {
        std::string path;
        bool refused = false;
        ~CMadeFile() {
            if (refused && !path.empty() && FileSizeOf(path) == 0) ::unlink(path.c_str());
        }
    } madeFile;
    if (const std::string file = LocalDatabaseFile(options.db); !file.empty() && ::access(file.c_str(), F_OK) != 0) {
        madeFile.path = file;
    }
    CDbConnection connection;
    CDrySession* drySession = nullptr;
    if (const int status = ConnectForRun(options, run, connection, drySession, goneOn ? &resumeAfter : nullptr);
        status != kExitOk) {
        return status;
    }
    // Beside the reading pass, the rows wait in the session for its
    // verdict, and the script's SQL with them. A session that cannot hold
    // them waits for the verdict first.
    CVerdictGate gate(pass);
    const bool gated = beside && !options.singleTransaction && connection.session->SetCommitGate(&gate);
    if (beside && !options.singleTransaction && !gated) {
        if (const int status = pass.Report(run, false); status != kExitOk) {
            madeFile.refused = true;
            return status;
        }
    }
    CTavrinRef<CDbSession1> verdictSession(beside ? new CVerdictSession(*connection.session, pass) : nullptr);

    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object);
    CTavrinRef<CTavrinOperator1> op(static_cast<CTavrinOperator1*>(object));
    op->Initialize(beside ? verdictSession.Get() : connection.session.Get());
    op->SetFileName(path.c_str());
    for (const CReplacement& replacement : replacements) {
        op->AddReplaceData(replacement.key.c_str(),
                           replacement.isNull ? nullptr : replacement.value.c_str(),
                           replacement.isNull ? 1 : 0);
    }
    if (!op->SetEncryptionType(type, key)) {
        PrintError(DescribeRecord(op->GetErrorRecord()));
        return kExitFailed;
    }
    CProgressBar shownBar(FileSizeOf(path), WantProgressBar(options.quiet));
    CSectionChoice sectionChoice(options, &shownBar);
    if (sectionChoice.ChoosesParts()) sectionChoice.SetTakenParts(&pass.Plan().taken);
    op->SetSectionFilter(&sectionChoice);
    op->SetResumeAfterLine(resumeAfter);
    if (beside) pass.StopOnRefusal(op.Get());
    const CRunSignals signals(op.Get(), connection.session.Get());

    // However the load ends: the reading pass's verdict, then what the
    // session held for it is stored (nothing was before it).
    const auto verdict = [&]() -> int {
        if (const int status = pass.Report(run, true); status != kExitOk) {
            madeFile.refused = true;
            return status;
        }
        if (gated && !connection.session->CommitHeld()) {
            return run.FailLoadCommit(
                Format(ToolText::kCommitFailed, {name, DisplayText(connection.session->GetLastError())}),
                *connection.session, 0);
        }
        return kExitOk;
    };

    std::string databaseErrorBefore = connection.session->GetLastError();
    if (!op->PrepareExecute(&shownBar)) {
        shownBar.Clear();
        if (const int status = verdict(); status != kExitOk) return status;
        return run.Fail(*op, *connection.session, databaseErrorBefore, &pass.Plan());
    }
    while (!op->IsEOS()) {
        std::string section;
        op->GetSectionName(section);
        const bool skipped = sectionChoice.LastSkipped();
        const CTavrinRunCounters before = op->GetRunCounters();
        const CClock::time_point sectionStart = CClock::now();
        databaseErrorBefore = connection.session->GetLastError();
        if (!op->ExecuteSection(0)) {
            shownBar.Clear();
            if (const int status = verdict(); status != kExitOk) return status;
            return run.Fail(*op, *connection.session, databaseErrorBefore, &pass.Plan());
        }
        const CTavrinRunCounters& after = op->GetRunCounters();
        const CSectionResult result{section, after.tablesOpened - before.tablesOpened,
                                    after.rowsStored - before.rowsStored,
                                    after.blobBytes - before.blobBytes, SecondsSince(sectionStart),
                                    skipped};
        run.sections.Add(result);
        if (options.json || options.quiet) continue;
        shownBar.Clear();
        std::printf("%s\n", Format(ToolText::kSectionSummary,
                                   {DisplayText(section), Counted(result.tables, "table"),
                                    Counted(result.rows, "row"), FormatBytes(result.blobBytes),
                                    FormatSeconds(result.seconds),
                                    skipped ? ToolText::kSkippedNote : ""})
                                .c_str());
        std::fflush(stdout);
    }
    shownBar.Clear();
    if (const int status = verdict(); status != kExitOk) return status;
    if (options.singleTransaction && !options.dryRun && !connection.session->CommitSingleTransaction()) {
        return run.FailCommit(Format(ToolText::kCommitFailed, {name, connection.session->GetLastError()}),
                              *connection.session);
    }
    CTavrinRunCounters total = op->GetRunCounters();
    total.rowsStored += storedByJobs.rowsStored;
    total.blobBytes += storedByJobs.blobBytes;
    total.tablesOpened += storedByJobs.tablesOpened;
    run.Succeed(total, drySession ? drySession->GetStatementsNotRun() : 0,
                drySession != nullptr);
    return kExitOk;
}

CSubcommand AddRunCommand(CLI::App& app) {
    const auto options = std::make_shared<CRunOptions>();
    CLI::App* command = app.add_subcommand("run", "execute a script against a database");
    command->add_option("SCRIPT", options->script, "the script file (- for stdin)")->required();
    command->add_option("--db", options->db,
                        "sqlite:PATH (or a bare PATH), or postgresql://URI; unused by --dry-run");
    command->add_option("--password-file", options->passwordFile,
                        "file holding the database password (mode 0600)");
    // Each value is taken as it is parsed, so that the two options keep
    // their order between them.
    for (const bool isNull : {false, true}) {
        command
            ->add_option_function<std::string>(
                isNull ? "--set-null" : "--set",
                [options, isNull](const std::string& text) {
                    options->replacements.push_back({text, isNull});
                },
                isNull ? "replacement data KEY as NULL (repeatable; the last for a KEY wins)"
                       : "replacement data KEY=VALUE (repeatable; the last for a KEY wins)")
            ->type_name("TEXT")
            ->allow_extra_args(false)
            ->trigger_on_parse();
    }
    command->add_option("--skip", options->skips, "run this section without touching the database (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--only", options->onlys, "run only this section (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--data-only", options->dataOnly, "of a dump, restore the rows alone");
    command->add_flag("--schema-only", options->schemaOnly,
                      "of a dump, restore the definitions alone (pre-data and post-data)");
    command->add_option("--section", options->sections,
                        "of a dump, restore this part: pre-data, data or post-data (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::IsMember({"pre-data", "data", "post-data"}));
    command->add_option("--table", options->tables,
                        "of a dump, restore the rows of this table (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--dry-run", options->dryRun, "run every section skipped, reaching no database");
    command->add_flag("--single-transaction", options->singleTransaction,
                      "all or nothing: one transaction, rolled back on failure or interruption");
    command->add_option("--resume-after", options->resumeAfter,
                        "go on after this line (as a failed or interrupted run says)")
        ->check(kWholeNumber);
    command->add_option("--busy-timeout", options->busyTimeout,
                        "milliseconds to wait for another connection's lock (default 5000)")
        ->check(kWholeNumber);
    command->add_option("-j,--jobs", options->jobs,
                        "load on this many connections at once (PostgreSQL; default 1)")
        ->check(CLI::Range(1, 64));
    command->add_flag("--json", options->json, "the summary as JSON on stdout");
    command->add_flag("-q,--quiet", options->quiet, "no progress bar and no summary");
    AddKeyOptions(*command, options->key);
    return {command, [options](const std::vector<std::string>& arguments) {
        options->commandLine = arguments;
        return RunCommand(*options);
    }};
}
