#include "RunPlan.h"

#include <iterator>

#include "ParallelLoad.h"
#include "RunReport.h"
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
        if (units) units->Take(line, command, scanner.GetReader()->GetReadPosition());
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
    if (units) units->Finish(plan.lines);
}

void CReadingPass::Read(CLoadPlanner* units, CUnitFeed* feed) {
    PlanRun(m_options.script, m_type, m_key, m_choice, m_options.resumeAfter, m_plan, units);
    if (m_plan.readable) m_status = CheckOptionsAgainstPlan(m_options, m_replacements, m_plan, m_name, m_notes);
    const bool good = m_plan.readable && m_status == kExitOk;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = good ? kGood : kRefused;
        m_given.notify_all();
    }
    if (feed) feed->Close(good);
    if (CTavrinOperator1* op = m_stopped.load(); op && !good) op->RequestStop();
}

void CReadingPass::StopOnRefusal(CTavrinOperator1* op) {
    m_stopped = op;
    if (m_state.load() == kRefused) op->RequestStop();
}

void CReadingPass::Start(CLoadPlanner* units, CUnitFeed* feed) {
    m_thread = std::thread([this, units, feed] { Read(units, feed); });
}

bool CReadingPass::WaitGood() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_given.wait(lock, [&] { return m_state.load() != kPending; });
    return m_state.load() == kGood;
}

int CReadingPass::Report(CRun& run, bool rolledBack) {
    if (m_reported) return m_reportedStatus;
    WaitGood();
    if (m_thread.joinable()) m_thread.join();
    m_reported = true;
    if (!m_plan.readable) {
        m_reportedStatus = run.FailScript(m_plan.error, kExitFailed, rolledBack);
        return m_reportedStatus;
    }
    if (m_plan.unboundRecords) PrintWarning(m_name, ToolText::kUnboundRecords);
    for (const CPlanNote& note : m_notes) {
        if (note.warning) {
            PrintWarning(m_name, note.text);
        } else {
            PrintError(note.text);
        }
    }
    if (m_status != kExitOk && rolledBack) run.SayRolledBack();
    m_reportedStatus = m_status;
    return m_status;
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
                            const CRunPlan& plan, const std::string& name,
                            std::vector<CPlanNote>& notes) {
    const auto error = [&](std::string text) {
        notes.push_back({false, std::move(text)});
        return kExitUsage;
    };
    for (const CNamedSection& section : plan.named) {
        if (section.found) continue;
        if (IsNearMiss(section.name, section.distance)) {
            return error(Format(ToolText::kUnknownSectionNearMiss,
                                {name, DisplayText(section.name), DisplayText(section.closest)}));
        }
        return error(Format(ToolText::kUnknownSection,
                            {name, DisplayText(section.name),
                             JoinNames(plan.someSections) + (plan.moreSections ? ", ..." : "")}));
    }
    if ((options.dataOnly || options.schemaOnly || !options.sections.empty() || !options.tables.empty()) &&
        !plan.partsMarked) {
        return error(Format(ToolText::kNoDumpParts, {name}));
    }
    if (!plan.tablesNotFound.empty()) {
        return error(Format(ToolText::kNoTableInDump, {name, JoinNames(plan.tablesNotFound)}));
    }
    std::set<std::string> given;
    for (const CReplacement& replacement : replacements) given.insert(replacement.key);
    std::set<std::string> missing;
    for (const std::string& key : plan.setColumnKeys) {
        if (!given.count(key)) missing.insert(key);
    }
    if (!missing.empty()) {
        return error(Format(ToolText::kMissingReplacements, {name, JoinNames(missing)}));
    }
    for (const std::string& key : given) {
        if (!plan.setColumnKeys.count(key)) {
            notes.push_back({true, Format(ToolText::kUnusedReplacement, {DisplayText(key)})});
        }
    }
    if (options.resumeAfter > plan.lines) {
        return error(Format(ToolText::kResumePastEnd,
                            {std::to_string(options.resumeAfter), std::to_string(plan.lines)}));
    }
    if (plan.resumeRowLine != 0) {
        return error(Format(ToolText::kResumeInsideRow, {std::to_string(options.resumeAfter),
                                                         std::to_string(plan.resumeRowLine)}));
    }
    return kExitOk;
}
