// What a run says (see RunReport.h).
#include "RunReport.h"

#include <signal.h>

#include <algorithm>

#include "RunSignals.h"
#include "ToolText.h"

namespace {

// One word of a command line as a POSIX shell reads it back.
std::string ShellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-./:=@%+,") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace

double SecondsSince(CClock::time_point start) {
    return std::chrono::duration<double>(CClock::now() - start).count();
}

std::string ResumeCommandLine(const std::vector<std::string>& commandLine, uint64_t line) {
    std::string out = "tavrin";
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const std::string& arg = commandLine[i];
        if (arg == "--resume-after") {
            ++i;
            continue;
        }
        if (arg.rfind("--resume-after=", 0) == 0) continue;
        out += ' ';
        out += ShellWord(arg);
    }
    out += " --resume-after ";
    out += std::to_string(line);
    return out;
}

void CRun::PrintJsonFailure(const std::string& message, uint64_t line, uint64_t lastStored,
                            bool rolledBack) {
    if (!m_options.json) return;
    std::printf("{\"ok\":false,\"error\":%s,\"line\":%s,\"sections\":", JsonQuote(message).c_str(),
                std::to_string(line).c_str());
    sections.PrintJson();
    std::string out;
    if (m_outcomeUnknown) out += ",\"outcomeUnknown\":true";
    if (rolledBack) {
        out += ",\"rolledBack\":true";
    } else {
        out += ",\"lastStoredLine\":" + std::to_string(lastStored);
        if (lastStored && !m_outcomeUnknown) {
            out += ",\"resume\":" + JsonQuote(ResumeCommandLine(m_options.commandLine, lastStored));
        }
    }
    std::printf("%s}\n", out.c_str());
}

int CRun::FailScript(const std::string& message, int status, bool rolledBack) {
    PrintError(message);
    if (rolledBack) SayRolledBack();
    PrintJsonFailure(message, 0, 0, rolledBack);
    return status;
}

int CRun::FailCommit(const std::string& message, const CDbSession1& session) {
    m_outcomeUnknown = session.IsCommitOutcomeUnknown() != 0;
    if (!m_outcomeUnknown) return FailScript(message, kExitFailed, true);
    PrintError(message);
    PrintError(ToolText::kSingleOutcomeUnknown);
    PrintJsonFailure(message, 0, 0, false);
    return kExitFailed;
}

int CRun::FailLoadCommit(const std::string& message, const CDbSession1& session,
                         uint64_t storedBefore) {
    m_outcomeUnknown = session.IsCommitOutcomeUnknown() != 0;
    if (!m_outcomeUnknown) return FailAfterStored(message, storedBefore);
    PrintError(message);
    PrintError(Format(ToolText::kStoredThenUnknown,
                      {std::to_string(storedBefore), std::to_string(storedBefore)}));
    PrintJsonFailure(message, 0, storedBefore, false);
    return kExitFailed;
}

int CRun::FailAfterStored(const std::string& message, uint64_t storedBefore) {
    PrintError(message);
    if (storedBefore == 0) {
        PrintError(ToolText::kNothingStored);
    } else {
        PrintError(Format(ToolText::kLastStored, {std::to_string(storedBefore),
                                                  ResumeCommandLine(m_options.commandLine,
                                                                    storedBefore)}));
    }
    PrintJsonFailure(message, 0, storedBefore, false);
    return kExitFailed;
}

int CRun::Fail(const CTavrinOperator1& op, const CDbSession1& session,
               const std::string& databaseErrorBefore, const CRunPlan* plan, uint64_t storedBefore) {
    const std::string databaseError = session.GetLastError();
    // The operator's record carries the database's text as its detail: it
    // is shown once, after the message, as for a record without it.
    tavrin::CErrorRecord record = op.GetErrorRecord();
    if (record.hasDetail && record.detail == databaseError) record.hasDetail = false;
    // An interrupted run in one transaction keeps nothing: the operator's
    // word that it kept the rows stored so far does not hold there.
    std::string message = m_options.singleTransaction && RunStopSignal()
                              ? std::string(ToolText::kInterruptedRolledBack)
                              : DescribeRecord(record);
    // The database's own text, unless the operator's message carries it or
    // it only tells of the statement that the signal cancelled.
    if (!RunStopSignal() && !databaseError.empty() && databaseError != databaseErrorBefore &&
        record.message.find(databaseError) == std::string::npos) {
        message += " (" + databaseError + ")";
    }
    const uint64_t number = op.GetFailedLineNumber();
    std::string where = m_name;
    if (number != 0) {
        const bool record = plan && plan->encodeLine != 0 && number > plan->encodeLine;
        where += record ? " record " : " line ";
        where += std::to_string(number);
        const uint32_t position = op.GetFailedLinePosition();
        if (position != 0xFFFFFFFF) where += " (byte " + std::to_string(position) + ")";
    }
    PrintError(Format(ToolText::kRunFailedAt, {where, message}));
    const int status = RunStopSignal() == SIGINT    ? 128 + SIGINT
                       : RunStopSignal() == SIGTERM ? 128 + SIGTERM
                                             : kExitFailed;
    if (m_options.singleTransaction) {
        PrintError(ToolText::kRolledBack);
        PrintJsonFailure(message, number, 0, true);
        return status;
    }
    uint64_t lastStored = m_options.dryRun ? 0 : std::max(op.GetLastStoredLine(), storedBefore);
    // Lines that hold no row and run no SQL store nothing: a run that
    // stopped before its first such line stored nothing at all.
    if (plan && plan->readable && m_options.resumeAfter == 0 && lastStored < plan->firstStoringLine) {
        lastStored = 0;
    }
    m_outcomeUnknown = !m_options.dryRun && session.IsCommitOutcomeUnknown() != 0;
    if (m_outcomeUnknown) {
        // The rows of the lost commit are in doubt: no resume line would be
        // right either way.
        PrintError(Format(ToolText::kStoredThenUnknown,
                          {std::to_string(lastStored), std::to_string(lastStored)}));
    } else if (lastStored == 0) {
        if (!m_options.dryRun) PrintError(ToolText::kNothingStored);
    } else {
        PrintError(Format(RunStopSignal() ? ToolText::kLastStoredInterrupted : ToolText::kLastStored,
                          {std::to_string(lastStored),
                           ResumeCommandLine(m_options.commandLine, lastStored)}));
    }
    PrintJsonFailure(message, number, lastStored, false);
    return status;
}

void CRun::Succeed(const CTavrinRunCounters& total, uint64_t statementsNotRun, bool dryRun) {
    const double seconds = SecondsSince(start);
    if (m_options.json) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.3f", seconds);
        std::printf("{\"ok\":true,\"sections\":");
        sections.PrintJson();
        std::string out = ",\"tables\":" + std::to_string(total.tablesOpened) +
                          ",\"rows\":" + std::to_string(total.rowsStored) +
                          ",\"blobBytes\":" + std::to_string(total.blobBytes) +
                          ",\"lines\":" + std::to_string(total.linesRead) + ",\"seconds\":" + elapsed;
        if (dryRun) out += ",\"statementsNotRun\":" + std::to_string(statementsNotRun);
        std::printf("%s}\n", out.c_str());
        return;
    }
    if (m_options.quiet) return;
    std::printf("%s\n", Format(ToolText::kRunSummary,
                               {Counted(sections.Count(), "section"),
                                Counted(total.tablesOpened, "table"),
                                Counted(total.rowsStored, "row"), FormatBytes(total.blobBytes),
                                Counted(total.linesRead, "line"), FormatSeconds(seconds)})
                            .c_str());
    if (dryRun) {
        std::printf("%s\n",
                    Format(ToolText::kDryRunNote, {std::to_string(statementsNotRun)}).c_str());
    }
}

