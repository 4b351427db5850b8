// tavrin: runs, checks, lists, prints, converts and dumps database scripts.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "HelpPages.h"
#include "TargetSchema.h"
#include "ToolText.h"

namespace {

const std::vector<std::string> kAesForms = {"aes2", "aes3"};
const std::vector<std::string> kAllForms = {"plain", "codec", "aes2", "aes3"};

// A count of lines or milliseconds: digits only, so that "-1" is refused
// as itself rather than wrapped round or shown against a floating range.
const CLI::Validator kWholeNumber(
    [](std::string& value) -> std::string {
        if (!value.empty() && std::all_of(value.begin(), value.end(),
                                          [](unsigned char c) { return std::isdigit(c) != 0; })) {
            return "";
        }
        return "needs a whole number of 0 or more, got " + value;
    },
    "", "");

void AddKeyOptions(CLI::App& command, CKeyOptions& key) {
    // A missing key file is the work's failure, as a missing script is.
    command.add_option("--key-file", key.keyFile,
                       "file holding the 16, 24 or 32 byte key (raw or hex), mode 0600");
    command.add_option("--type", key.type, "the encrypted form: aes2 or aes3 (default: the one the script's records are bound to; aes2 for an older script)")
        ->check(CLI::IsMember(kAesForms));
}

void AddCompressOptions(CLI::App& command, CCompressOptions& compress) {
    command.add_flag("--compress", compress.compress,
                     "write the script compressed (zstd frames with a seek table; zstd -d uncompresses it)");
    command.add_option("--compress-level", compress.level, "zstd's level, 1 to 19 (default 3); implies --compress")
        ->check(CLI::Range(1, 19));
}

// "; did you mean "x"?" for the candidate closest to word, when one is
// close enough to be a slip of the fingers; else empty.
std::string Suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(word, candidate);
        if (!best || distance < bestDistance) best = &candidate, bestDistance = distance;
    }
    if (!best || !IsNearMiss(word, bestDistance)) return "";
    return "; did you mean \"" + *best + "\"?";
}

std::vector<std::string> VisibleSubcommands(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    return names;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

// What a usage error is about, naming the word the command line got wrong:
// an unknown subcommand or option, with the closest one that exists. Empty
// when no word is to blame (a missing argument, say).
std::string ExplainUsageError(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* command = nullptr;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        // A negative number is an option's value, not an option.
        const bool isOption = arg.size() > 1 && arg[0] == '-' &&
                              !std::isdigit(static_cast<unsigned char>(arg[1]));
        if (!command && !isOption) {
            for (const CLI::App* candidate : app.get_subcommands({})) {
                if (candidate->get_name() == arg) command = candidate;
            }
            if (command) continue;
            std::string names;
            for (const std::string& name : VisibleSubcommands(app)) {
                names += (names.empty() ? "" : ", ") + name;
            }
            const std::string suggestion = Suggestion(arg, VisibleSubcommands(app));
            return "unknown subcommand \"" + arg + "\"" +
                   (suggestion.empty() ? " (subcommands: " + names + ")" : suggestion);
        }
        if (!isOption) continue;
        const std::string name = arg.substr(0, arg.find('='));
        const CLI::App& scope = command ? *command : app;
        if (scope.get_option_no_throw(name) || name == "-h" || name == "--help") continue;
        return "unknown option \"" + name + "\"" +
               (command ? " for " + command->get_name() : std::string()) +
               Suggestion(name, OptionNames(scope));
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tavrin: run, check, list, print, convert and dump database scripts", "tavrin"};
    app.set_version_flag("--version", std::string("tavrin ") + TAVRIN_VERSION);
    app.require_subcommand(1);

    CRunOptions run;
    CLI::App* runCommand = app.add_subcommand("run", "execute a script against a database");
    runCommand->add_option("SCRIPT", run.script, "the script file (- for stdin)")->required();
    runCommand->add_option("--db", run.db,
                           "sqlite:PATH (or a bare PATH), or postgresql://URI; unused by --dry-run");
    runCommand->add_option("--password-file", run.passwordFile,
                           "file holding the database password (mode 0600)");
    // Each value is taken as it is parsed, so that the two options keep
    // their order between them.
    for (const bool isNull : {false, true}) {
        runCommand
            ->add_option_function<std::string>(
                isNull ? "--set-null" : "--set",
                [&run, isNull](const std::string& text) { run.replacements.push_back({text, isNull}); },
                isNull ? "replacement data KEY as NULL (repeatable; the last for a KEY wins)"
                       : "replacement data KEY=VALUE (repeatable; the last for a KEY wins)")
            ->type_name("TEXT")
            ->allow_extra_args(false)
            ->trigger_on_parse();
    }
    runCommand->add_option("--skip", run.skips, "run this section without touching the database (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    runCommand->add_option("--only", run.onlys, "run only this section (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    runCommand->add_flag("--data-only", run.dataOnly, "of a dump, restore the rows alone");
    runCommand->add_flag("--schema-only", run.schemaOnly,
                         "of a dump, restore the definitions alone (pre-data and post-data)");
    runCommand->add_option("--section", run.sections,
                           "of a dump, restore this part: pre-data, data or post-data (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::IsMember({"pre-data", "data", "post-data"}));
    runCommand->add_option("--table", run.tables,
                           "of a dump, restore the rows of this table (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    runCommand->add_flag("--dry-run", run.dryRun, "run every section skipped, reaching no database");
    runCommand->add_flag("--single-transaction", run.singleTransaction,
                         "all or nothing: one transaction, rolled back on failure or interruption");
    runCommand->add_option("--resume-after", run.resumeAfter,
                           "go on after this line (as a failed or interrupted run says)")
        ->check(kWholeNumber);
    runCommand->add_option("--busy-timeout", run.busyTimeout,
                           "milliseconds to wait for another connection's lock (default 5000)")
        ->check(kWholeNumber);
    runCommand->add_option("-j,--jobs", run.jobs,
                           "load on this many connections at once (PostgreSQL; default 1)")
        ->check(CLI::Range(1, 64));
    runCommand->add_flag("--json", run.json, "the summary as JSON on stdout");
    runCommand->add_flag("-q,--quiet", run.quiet, "no progress bar and no summary");
    AddKeyOptions(*runCommand, run.key);

    CCheckOptions check;
    CLI::App* checkCommand =
        app.add_subcommand("check", "read a whole script without a database and report its first error");
    checkCommand->add_option("SCRIPT", check.script, "the script file (- for stdin)")->required();
    checkCommand->add_flag("--json", check.json, "the verdict as JSON on stdout");
    AddKeyOptions(*checkCommand, check.key);

    CListOptions list;
    CLI::App* listCommand = app.add_subcommand("list", "show a script's table of contents");
    listCommand->add_option("SCRIPT", list.script, "the script file (- for stdin)")->required();
    listCommand->add_flag("--json", list.json, "as JSON");
    AddKeyOptions(*listCommand, list.key);

    std::string catScript;
    CKeyOptions catKey;
    bool catJson = false;
    CLI::App* catCommand = app.add_subcommand("cat", "print a script's lines as text");
    catCommand->add_option("SCRIPT", catScript, "the script file (- for stdin)")->required();
    catCommand->add_flag("--json", catJson, "each line as a JSON array (null for NULL)");
    AddKeyOptions(*catCommand, catKey);

    CConvertOptions convert;
    CLI::App* convertCommand =
        app.add_subcommand("convert", "rewrite a script in another record form");
    convertCommand->add_option("IN", convert.input, "the script to read (- for stdin)")->required();
    convertCommand->add_option("OUT", convert.output, "the script to write (- for stdout)")
        ->required();
    convertCommand->add_option("--to", convert.to, "plain, codec, aes2 or aes3")
        ->required()
        ->check(CLI::IsMember(kAllForms));
    convertCommand->add_option("--from", convert.from, "the input's form: plain (default), aes2 or aes3")
        ->check(CLI::IsMember({"plain", "aes2", "aes3"}));
    // A missing key file is the work's failure (status 1, the system's
    // reason), as for every subcommand.
    convertCommand->add_option("--key-file", convert.keyFile, "key of the encrypted side(s)");
    convertCommand->add_option("--to-key-file", convert.toKeyFile,
                               "key of the output, when it differs from the input's");
    convertCommand->add_option("--encode-version", convert.encodeVersion,
                               "codec variant of the output (\"0\" or \"1\")");
    AddCompressOptions(*convertCommand, convert.compress);
    convertCommand->add_flag("-q,--quiet", convert.quiet, "no progress bar");

    CDumpOptions dump;
    CLI::App* dumpCommand =
        app.add_subcommand("dump", "write a script that recreates tables and their rows");
    dumpCommand->add_option("--db", dump.db, "sqlite:PATH (or a bare PATH), or postgresql://URI")
        ->required();
    dumpCommand->add_option("--password-file", dump.passwordFile,
                            "file holding the database password (mode 0600)");
    dumpCommand->add_option("--table", dump.tables, "a table to dump (repeatable; default all)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    dumpCommand->add_option("-o,--output", dump.output, "the script to write (- for stdout)")
        ->required();
    dumpCommand->add_option("--to", dump.to,
                            "plain, codec, aes2 or aes3 (default: plain, or codec when a "
                            "statement holds a line break inside quoted text)")
        ->check(CLI::IsMember(kAllForms));
    dumpCommand->add_option("--key-file", dump.keyFile, "key for aes2 and aes3");
    dumpCommand->add_flag("--empty-as-null", dump.emptyAsNull,
                          "store empty text values as NULL (by default they stay empty text)");
    dumpCommand->add_flag("--data-only", dump.dataOnly,
                          "only the rows, for tables that exist already (no definitions)");
    dumpCommand->add_flag("--clean", dump.clean,
                          "first drop (IF EXISTS) the tables, indexes, triggers and views it creates");
    dumpCommand->add_option("--schema", dump.schemas,
                            "a PostgreSQL schema to dump (repeatable; default every one but the system's)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    dumpCommand->add_option("--pg-dump", dump.pgDump,
                            "the pg_dump that writes PostgreSQL's definitions (default: the one on the PATH)");
    dumpCommand->add_flag("--owners", dump.owners, "also set each object's owner (PostgreSQL)");
    dumpCommand->add_flag("--privileges", dump.privileges, "also grant each object's privileges (PostgreSQL)");
    AddCompressOptions(*dumpCommand, dump.compress);
    dumpCommand->add_flag("-q,--quiet", dump.quiet, "no progress bar and no summary");
    dumpCommand->add_option("--target", dump.target,
                            "write the definitions for this engine: postgresql or sqlite (default: "
                            "the source's own; the types map as below)")
        ->check(CLI::IsMember({"postgresql", "sqlite"}));
    dumpCommand->add_flag("--skip-untranslatable", dump.skipUntranslatable,
                          "with --target, leave out (and list) what the target engine cannot take "
                          "instead of failing");
    dumpCommand->footer("\n" + TypeMapText());

    CFromCsvOptions fromCsv;
    CLI::App* fromCsvCommand =
        app.add_subcommand("from-csv", "write a script that loads a CSV file into a table");
    fromCsvCommand->add_option("CSV", fromCsv.input, "the CSV file, header row first (- for stdin)")
        ->required();
    fromCsvCommand->add_option("--table", fromCsv.table, "the table to load")->required();
    fromCsvCommand->add_option("-o,--output", fromCsv.output, "the script to write (- for stdout)")
        ->required();
    fromCsvCommand->add_option("--to", fromCsv.to, "plain (default), codec, aes2 or aes3")
        ->check(CLI::IsMember(kAllForms));
    fromCsvCommand->add_option("--key-file", fromCsv.keyFile, "key for aes2 and aes3");
    fromCsvCommand->add_flag("--empty-as-empty", fromCsv.emptyAsEmpty,
                             "load empty fields as empty text (by default they are NULL)");
    AddCompressOptions(*fromCsvCommand, fromCsv.compress);
    fromCsvCommand->add_flag("-q,--quiet", fromCsv.quiet, "no progress bar and no summary");
    // Hidden (no group): the build makes the manual page and the bash
    // completion with it, from the definitions above.
    std::string pageKind;
    std::string pagePath;
    CLI::App* pagesCommand = app.add_subcommand("help-pages", "write the manual page or completion");
    pagesCommand->group("");
    pagesCommand->add_option("KIND", pageKind, "man or bash")->required()->check(CLI::IsMember({"man", "bash"}));
    pagesCommand->add_option("FILE", pagePath, "where to write it")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() != 0) {
            const std::string culprit = ExplainUsageError(app, std::vector<std::string>(argv + 1, argv + argc));
            if (!culprit.empty()) {
                PrintError(culprit);
                std::fprintf(stderr, "Run with --help for more information.\n");
                return kExitUsage;
            }
        }
        // --help and --version print on stdout, which may fail as well.
        const int status = app.exit(error);
        return FinishStandardOutput(status == 0 ? kExitOk : kExitUsage);
    }

    if (*pagesCommand) {
        std::ofstream page(pagePath, std::ios::binary | std::ios::trunc);
        if (pageKind == "man") {
            WriteManPage(app, std::string("tavrin ") + TAVRIN_VERSION, page);
        } else {
            WriteBashCompletion(app, page);
        }
        page.close();
        if (!page) {
            PrintError(Format(ToolText::kOutputUnwritable, {pagePath, std::strerror(errno)}));
            return kExitFailed;
        }
        return kExitOk;
    }
    run.commandLine.assign(argv + 1, argv + argc);
    if (*runCommand) return FinishStandardOutput(RunCommand(run));
    if (*checkCommand) return FinishStandardOutput(CheckCommand(check));
    if (*listCommand) return FinishStandardOutput(ListCommand(list));
    if (*catCommand) return FinishStandardOutput(CatCommand(catScript, catKey, catJson));
    if (*convertCommand) return FinishStandardOutput(ConvertCommand(convert));
    if (*fromCsvCommand) return FinishStandardOutput(FromCsvCommand(fromCsv));
    return FinishStandardOutput(DumpCommand(dump));
}
