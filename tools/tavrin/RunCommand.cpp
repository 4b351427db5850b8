// run: executes a script section by section through the operator. A dry run
// goes through the same steps with every section skipped and a session that
// reaches no database.
//
// The script is read once without a database first, so that a script a run
// would stop on (an unknown keyword, a line out of order, a record that
// cannot be read) is refused before the database is touched, and so that
// --skip and --only can be checked against the script's sections.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Commands.h"
#include "DbUrl.h"
#include "DrySession.h"
#include "ProgressBar.h"
#include "ScriptGrammar.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

// What the first reading learnt: the sections, those that have tables (the
// ones an ExecuteSection call runs), and where records start.
struct CRunPlan {
    std::set<std::string> sections;            // every section's name
    std::set<std::string> sectionsWithTables;  // the names a run stops at
    uint64_t encodeLine = 0;  // the "Encode" line, 0 for none
    uint64_t fileSize = 0;
};

bool PlanRun(const std::string& script, TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key,
             CRunPlan& plan) {
    CScriptScanner scanner;
    std::string error;
    if (!scanner.Open(script, type, key, error)) {
        PrintError(error);
        return false;
    }
    plan.fileSize = scanner.GetFileSize();
    CScriptWalker walker;
    std::string sectionName;
    const auto planLine = [&](const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                               TAVRIN_STATUS_MODE) {
        if (command == TAVRIN_COMMAND_ENCODE && plan.encodeLine == 0) plan.encodeLine = line.number;
        if (command == TAVRIN_COMMAND_SECTION) {
            sectionName = line.Text(1);
            plan.sections.insert(sectionName);
        }
        if (command == TAVRIN_COMMAND_INSERT_TABLE || command == TAVRIN_COMMAND_UPDATE_TABLE) {
            plan.sectionsWithTables.insert(sectionName);
        }
    };
    // The warnings are check's business; a run goes ahead as the operator would.
    const auto ignore = [](const std::string&, const std::string&) {};
    if (!WalkScript(scanner, walker, planLine, ignore, error)) {
        PrintError(error);
        return false;
    }
    return true;
}

// Replacement data from --set and --set-null. The operator keeps pointers
// into these strings, so they live for the whole run.
struct CReplacement {
    std::string key;
    std::string value;
    bool isNull;
};

bool ParseReplacements(const CRunOptions& options, std::vector<CReplacement>& replacements) {
    for (const std::string& set : options.sets) {
        const size_t equals = set.find('=');
        if (equals == std::string::npos || equals == 0) {
            PrintError(Format(ToolText::kSetMalformed, {DisplayText(set)}));
            return false;
        }
        replacements.push_back({set.substr(0, equals), set.substr(equals + 1), false});
    }
    for (const std::string& key : options.setNulls) replacements.push_back({key, "", true});
    return true;
}

typedef std::chrono::steady_clock CClock;

double SecondsSince(CClock::time_point start) {
    return std::chrono::duration<double>(CClock::now() - start).count();
}

// Says why the run stopped: the operator's message, where, and the
// database's own text when the failing call changed it.
void ReportRunFailure(const std::string& script, const CRunPlan& plan,
                      const CTavrinOperator1& op, const CDbSession1& session,
                      const std::string& databaseErrorBefore) {
    std::string message = DescribeRecord(op.GetErrorRecord());
    const std::string databaseError = session.GetLastError();
    if (!databaseError.empty() && databaseError != databaseErrorBefore) {
        message += " (" + DisplayText(databaseError) + ")";
    }
    const uint64_t number = op.GetLastLineNumber();
    if (number == 0) {
        PrintError(Format(ToolText::kRunFailedNoLine, {DisplayText(script), message}));
        return;
    }
    const bool record = plan.encodeLine != 0 && number > plan.encodeLine;
    PrintError(Format(ToolText::kRunFailed,
                      {DisplayText(script), record ? "record" : "line", std::to_string(number),
                       std::to_string(op.GetLastLinePosition()), message}));
}

}  // namespace

int RunCommand(const CRunOptions& options) {
    TAVRIN_ENCRYPTION_TYPE type = TAVRIN_ENCRYPTION_NONE;
    CEncryptionKey key;
    if (const int status = ResolveKeyOptions(options.key, type, key); status != kExitOk) {
        return status;
    }
    std::vector<CReplacement> replacements;
    if (!ParseReplacements(options, replacements)) return kExitUsage;
    if (options.db.empty() && !options.dryRun) {
        PrintError(ToolText::kNoDatabase);
        return kExitUsage;
    }

    CRunPlan plan;
    if (!PlanRun(options.script, type, key, plan)) return kExitFailed;
    // A section without tables runs inside the call of the section before
    // it, so it cannot be chosen on its own.
    for (const std::vector<std::string>* names : {&options.skips, &options.onlys}) {
        for (const std::string& name : *names) {
            if (plan.sectionsWithTables.count(name)) continue;
            PrintWarning(DisplayText(options.script),
                         Format(plan.sections.count(name) ? ToolText::kSectionWithoutTables
                                                          : ToolText::kUnknownSection,
                                {DisplayText(name)}));
        }
    }

    CDbConnection connection;
    CDrySession* drySession = nullptr;
    if (options.dryRun) {
        drySession = new CDrySession();
        connection.session.Reset(drySession);
    } else if (const int status = OpenDatabase(options.db, options.passwordFile, connection);
               status != kExitOk) {
        return status;
    }

    CComponentBase* object = nullptr;
    TavrinCreateInstance(CIDDBSCRIPT_OPERATOR, &object);
    CTavrinRef<CTavrinOperator1> op(static_cast<CTavrinOperator1*>(object));
    op->Initialize(connection.session.Get());
    op->SetFileName(options.script.c_str());
    for (const CReplacement& replacement : replacements) {
        op->AddReplaceData(replacement.key.c_str(),
                           replacement.isNull ? nullptr : replacement.value.c_str(),
                           replacement.isNull ? 1 : 0);
    }
    if (!op->SetEncryptionType(type, key)) {
        PrintError(DescribeRecord(op->GetErrorRecord()));
        return kExitFailed;
    }

    const std::set<std::string> skips(options.skips.begin(), options.skips.end());
    const std::set<std::string> onlys(options.onlys.begin(), options.onlys.end());
    CProgressBar bar(plan.fileSize, WantProgressBar(options.quiet));
    const CClock::time_point start = CClock::now();

    std::string databaseErrorBefore = connection.session->GetLastError();
    if (!op->PrepareExecute(&bar)) {
        bar.Clear();
        ReportRunFailure(options.script, plan, *op, *connection.session, databaseErrorBefore);
        return kExitFailed;
    }
    size_t call = 0;
    while (!op->IsEOS()) {
        std::string name;
        op->GetSectionName(name);
        const bool skip = options.dryRun || skips.count(name) != 0 ||
                          (!onlys.empty() && onlys.count(name) == 0);
        const CTavrinRunCounters before = op->GetRunCounters();
        const CClock::time_point sectionStart = CClock::now();
        databaseErrorBefore = connection.session->GetLastError();
        if (!op->ExecuteSection(skip ? 1 : 0)) {
            bar.Clear();
            ReportRunFailure(options.script, plan, *op, *connection.session, databaseErrorBefore);
            return kExitFailed;
        }
        const CTavrinRunCounters& after = op->GetRunCounters();
        ++call;
        bar.Clear();
        std::printf("%s\n",
                    Format(ToolText::kSectionSummary,
                           {DisplayText(name),
                            Counted(after.tablesOpened - before.tablesOpened, "table"),
                            Counted(after.rowsStored - before.rowsStored, "row"),
                            FormatBytes(after.blobBytes - before.blobBytes),
                            FormatSeconds(SecondsSince(sectionStart)),
                            skip ? ToolText::kSkippedNote : ""})
                        .c_str());
        std::fflush(stdout);
    }
    bar.Clear();
    const CTavrinRunCounters& total = op->GetRunCounters();
    std::printf("%s\n", Format(ToolText::kRunSummary,
                               {Counted(call, "section"), Counted(total.tablesOpened, "table"),
                                Counted(total.rowsStored, "row"), FormatBytes(total.blobBytes),
                                Counted(total.linesRead, "line"),
                                FormatSeconds(SecondsSince(start))})
                            .c_str());
    if (drySession) {
        std::printf("%s\n", Format(ToolText::kDryRunNote,
                                   {std::to_string(drySession->GetStatementsNotRun())})
                                .c_str());
    }
    return kExitOk;
}
