// tavrin: runs, checks, lists, prints, converts and dumps database scripts.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "HelpPages.h"
#include "ToolText.h"

namespace {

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

// The empty filter asks CLI11 for all defined subcommands, where a call without an argument would
// give only those parsed. An empty group marks a hidden one, which must not appear in suggestions.
std::vector<std::string> VisibleSubcommands(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    return names;
}

// CLI11 stores names without dashes, so they are put back to compare with what was typed:
// "-q,--quiet" gives "--quiet" and "-q". Positional arguments have neither kind of name and add
// nothing.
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
    // Stays null until the subcommand word is met. Until then options are looked up in app itself,
    // afterwards in the subcommand.
    const CLI::App* command = nullptr;
    for (const std::string& arg : args) {
        // Words after "--" are positional, however they begin, so none of them can be an unknown
        // option. A lone "-" is no option either, since it stands for stdin or stdout.
        if (arg == "--") break;
        // A negative number is an option's value, not an option.
        const bool isOption = arg.size() > 1 && arg[0] == '-' &&
                              !std::isdigit(static_cast<unsigned char>(arg[1]));
        if (!command && !isOption) {
            // Hidden subcommands are matched here as well, so that a correct name is not reported
            // as unknown.
            for (const CLI::App* candidate : app.get_subcommands({})) {
                if (candidate->get_name() == arg) command = candidate;
            }
            if (command) continue;
            std::string names;
            for (const std::string& name : VisibleSubcommands(app)) {
                names += (names.empty() ? "" : ", ") + name;
            }
            // For "lsit" this gives: unknown subcommand "lsit"; did you mean "list"? When nothing
            // is close enough, the visible names are listed instead.
            const std::string suggestion = Suggestion(arg, VisibleSubcommands(app));
            return "unknown subcommand \"" + arg + "\"" +
                   (suggestion.empty() ? " (subcommands: " + names + ")" : suggestion);
        }
        // Once the subcommand is known, plain words are its arguments or option values, which
        // cannot be judged here.
        if (!isOption) continue;
        // Cuts off an attached value, so "--table=x" is looked up as "--table". Without "=", find
        // gives npos and the whole word is kept.
        const std::string name = arg.substr(0, arg.find('='));
        const CLI::App& scope = command ? *command : app;
        if (scope.get_option_no_throw(name) || name == "-h" || name == "--help") continue;
        // For "run --quite" the swap of two letters is one edit, giving: unknown option "--quite"
        // for run; did you mean "--quiet"?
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
    // In the order --help lists them.
    const CSubcommand subcommands[] = {AddRunCommand(app),     AddCheckCommand(app), AddListCommand(app),
                                       AddCatCommand(app),     AddConvertCommand(app), AddDumpCommand(app),
                                       AddFromCsvCommand(app)};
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
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const CSubcommand& subcommand : subcommands) {
        if (*subcommand.command) return FinishStandardOutput(subcommand.run(arguments));
    }
    return kExitUsage;  // one subcommand is required: the parser saw to it
}
