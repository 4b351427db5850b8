// The dump command's use of a target plan: which engines, what is printed
// about what cannot be translated.
#include "Commands.h"
#include "DbUrl.h"
#include "ScriptOutput.h"
#include "TargetSchema.h"
#include "ToolText.h"

namespace {

constexpr char kUntranslatable[] = "{} cannot take {}";
constexpr char kUntranslatableHint[] =
    "nothing was written; give --skip-untranslatable to leave {} out (each is then listed)";
constexpr char kLeftOut[] = "left out for {}: {}";
constexpr char kTypeNote[] = "for {}: {}";

}  // namespace

bool DumpTranslates(const CDumpOptions& options, CTargetRequest& request) {
    request = CTargetRequest();
    request.source = LocalDatabaseFile(options.db).empty() ? EEngine::kPostgresql : EEngine::kSqlite;
    if (options.target.empty() || !ParseEngine(options.target, request.target)) return false;
    request.tables = options.tables;
    request.dataOnly = options.dataOnly;
    request.clean = options.clean;
    return request.target != request.source;
}

int PlanTargetDump(CDbSession1& session, const CDumpOptions& options, const CTargetRequest& request,
                   CTargetPlan& plan) {
    std::string error;
    if (!BuildTargetPlan(session, request, plan, error)) {
        PrintError(Format(ToolText::kSchemaFailed, {DisplayText(error)}));
        return kExitFailed;
    }
    const char* target = EngineName(request.target);
    if (!plan.untranslatable.empty() && !options.skipUntranslatable) {
        for (const std::string& what : plan.untranslatable)
            PrintError(Format(kUntranslatable, {target, DisplayText(what)}));
        PrintError(Format(kUntranslatableHint,
                          {plan.untranslatable.size() == 1 ? std::string("it") : std::string("them")}));
        return kExitFailed;
    }
    const std::string where = options.output == "-" ? std::string("dump") : DisplayText(options.output);
    for (const std::string& note : plan.notes) PrintWarning(where, Format(kTypeNote, {target, DisplayText(note)}));
    for (const std::string& what : plan.untranslatable)
        PrintWarning(where, Format(kLeftOut, {target, DisplayText(what)}));
    return kExitOk;
}

std::vector<std::string> TargetComments(const CTargetPlan& plan) {
    std::vector<std::string> lines;
    for (const std::string& note : plan.notes) lines.push_back("type chosen by the values: " + note);
    for (const std::string& what : plan.untranslatable) lines.push_back("left out: " + what);
    return lines;
}
