#include "RunPlan.h"

#include <iterator>

#include "ParallelLoad.h"
#include "ScriptGrammar.h"
#include "ScriptScanner.h"
#include "ToolText.h"

namespace {

constexpr size_t kListedSections = 20;

void NoteSection(std::string_view name, CRunPlan& plan) {
    for (CNamedSection& named : plan.named) {
        if (named.found) continue;
        if (named.name == name) {
            named.found = true;
            continue;
        }
        // Names much longer or shorter cannot be near misses.
        const size_t gap = name.size() > named.name.size() ? name.size() - named.name.size()
                                                           : named.name.size() - name.size();
        if (gap >= named.distance || gap > 2) continue;
        const size_t distance = EditDistance(named.name, name);
        if (distance < named.distance) {
            named.distance = distance;
            named.closest = name;
        }
    }
    if (plan.someSections.size() < kListedSections) {
        plan.someSections.emplace(name);
    } else if (!plan.someSections.count(std::string(name))) {
        plan.moreSections = true;
    }
}

}  // namespace

void PlanRun(const std::string& script, TAVRIN_ENCRYPTION_TYPE type, const CEncryptionKey& key,
             const CSectionChoice& choice, uint64_t resumeAfter, CRunPlan& plan,
             CLoadPlanner* units) {
    for (const std::vector<std::string>* names : {&choice.GetSkips(), &choice.GetOnlys()}) {
        for (const std::string& name : *names) {
            CNamedSection named;
            named.name = name;
            plan.named.push_back(std::move(named));
        }
    }
    CScriptScanner scanner;
    scanner.SetDecodeBLOBData(false);  // checked as text, never decoded
    if (!scanner.Open(script, type, key, plan.error)) return;
    CScriptWalker walker;
    bool sectionRuns = true;
    std::string sectionName, part, table;  // of the section being read
    const bool choosesParts = choice.ChoosesParts();
    plan.tablesNotFound.clear();
    if (choosesParts) plan.tablesNotFound.insert(choice.Tables().begin(), choice.Tables().end());
    const auto decide = [&]() {
        sectionRuns = !choice.Skips(sectionName) && choice.TakesPart(part, table);
    };
    const auto planLine = [&](const CScriptLine& line, TAVRIN_COMMAND_MODE command,
                              TAVRIN_STATUS_MODE modeBefore) {
        plan.lines = line.number;
        if (units) units->Take(line, command);
        if (line.number == resumeAfter) plan.resumeRowLine = walker.GetOpenRowLine();
        const bool stores = command == TAVRIN_COMMAND_COMMAND || command == TAVRIN_COMMAND_COLUMN_DATA ||
                            command == TAVRIN_COMMAND_COLUMN_DATA_BLOCK;
        if (stores && sectionRuns && line.number > resumeAfter && plan.firstStoringLine == UINT64_MAX) {
            plan.firstStoringLine = line.number;
        }
        switch (command) {
            case TAVRIN_COMMAND_ENCODE:
                if (plan.encodeLine == 0) plan.encodeLine = line.number;
                break;
            case TAVRIN_COMMAND_SECTION:
                NoteSection(line.Text(1), plan);
                sectionName = line.Text(1);
                part.clear();
                table.clear();
                decide();
                break;
            case TAVRIN_COMMAND_PROPERTY:
                if (modeBefore == TAVRIN_STATUS_SECTION && line.Text(1) == kPartProperty) {
                    part = line.Text(2);
                    plan.partsMarked = true;
                    decide();
                }
                break;
            case TAVRIN_COMMAND_INSERT_TABLE:
            case TAVRIN_COMMAND_UPDATE_TABLE:
                if (table.empty()) {
                    table = line.Text(1);
                    decide();
                    if (choosesParts && part == kPartData) {
                        for (auto it = plan.tablesNotFound.begin(); it != plan.tablesNotFound.end();) {
                            it = CSectionChoice::TableMatches(table, *it) ? plan.tablesNotFound.erase(it)
                                                                          : std::next(it);
                        }
                    }
                }
                break;
            case TAVRIN_COMMAND_SECTION_END:
                if (choosesParts) plan.taken.push_back(sectionRuns);
                sectionRuns = true;
                break;
            case TAVRIN_COMMAND_SET_COLUMN:
                if (sectionRuns) plan.setColumnKeys.emplace(line.Text(2));
                break;
            default:
                break;
        }
    };
    if (!WalkScript(scanner, walker, planLine, plan.error)) return;
    const std::string openBlocks = walker.DescribeOpenBlocks();
    if (!openBlocks.empty()) {
        plan.error = Format(ToolText::kLineError, {scanner.GetPath(), openBlocks});
        return;
    }
    plan.unboundRecords = scanner.HasUnboundRecords();
    plan.readable = true;
}

bool ParseReplacements(const CRunOptions& options, std::vector<CReplacement>& replacements) {
    for (const CRunOptions::CReplacementOption& option : options.replacements) {
        CReplacement replacement{option.text, "", true};
        if (!option.isNull) {
            const std::string& set = option.text;
            const size_t equals = set.find('=');
            if (equals == std::string::npos || equals == 0) {
                PrintError(Format(ToolText::kSetMalformed, {DisplayText(set)}));
                return false;
            }
            replacement = {set.substr(0, equals), set.substr(equals + 1), false};
        }
        // A later option for the same key replaces the earlier one.
        const auto same = std::find_if(replacements.begin(), replacements.end(),
                                       [&](const CReplacement& r) { return r.key == replacement.key; });
        if (same != replacements.end()) {
            *same = std::move(replacement);
        } else {
            replacements.push_back(std::move(replacement));
        }
    }
    return true;
}

namespace {

std::string JoinNames(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + DisplayText(name);
    return out;
}

}  // namespace

int CheckOptionsAgainstPlan(const CRunOptions& options, const std::vector<CReplacement>& replacements,
                            const CRunPlan& plan, const std::string& name) {
    for (const CNamedSection& section : plan.named) {
        if (section.found) continue;
        if (IsNearMiss(section.name, section.distance)) {
            PrintError(Format(ToolText::kUnknownSectionNearMiss,
                              {name, DisplayText(section.name), DisplayText(section.closest)}));
        } else {
            PrintError(Format(ToolText::kUnknownSection,
                              {name, DisplayText(section.name),
                               JoinNames(plan.someSections) + (plan.moreSections ? ", ..." : "")}));
        }
        return kExitUsage;
    }
    if ((options.dataOnly || options.schemaOnly || !options.sections.empty() || !options.tables.empty()) &&
        !plan.partsMarked) {
        PrintError(Format(ToolText::kNoDumpParts, {name}));
        return kExitUsage;
    }
    if (!plan.tablesNotFound.empty()) {
        PrintError(Format(ToolText::kNoTableInDump, {name, JoinNames(plan.tablesNotFound)}));
        return kExitUsage;
    }
    std::set<std::string> given;
    for (const CReplacement& replacement : replacements) given.insert(replacement.key);
    std::set<std::string> missing;
    for (const std::string& key : plan.setColumnKeys) {
        if (!given.count(key)) missing.insert(key);
    }
    if (!missing.empty()) {
        PrintError(Format(ToolText::kMissingReplacements, {name, JoinNames(missing)}));
        return kExitUsage;
    }
    for (const std::string& key : given) {
        if (!plan.setColumnKeys.count(key)) {
            PrintWarning(name, Format(ToolText::kUnusedReplacement, {DisplayText(key)}));
        }
    }
    if (options.resumeAfter > plan.lines) {
        PrintError(Format(ToolText::kResumePastEnd,
                          {std::to_string(options.resumeAfter), std::to_string(plan.lines)}));
        return kExitUsage;
    }
    if (plan.resumeRowLine != 0) {
        PrintError(Format(ToolText::kResumeInsideRow, {std::to_string(options.resumeAfter),
                                                       std::to_string(plan.resumeRowLine)}));
        return kExitUsage;
    }
    return kExitOk;
}
