#include "HelpPages.h"

#include <string>
#include <vector>

namespace {

// Subcommands a user sees (a hidden one has no group).
std::vector<const CLI::App*> VisibleCommands(const CLI::App& app) {
    std::vector<const CLI::App*> commands;
    // The empty filter selects the subcommands that are defined; calling without an argument would
    // give only those parsed from a command line.
    for (const CLI::App* command : app.get_subcommands({})) {
        if (!command->get_group().empty()) commands.push_back(command);
    }
    return commands;
}

// text with the characters roff gives a meaning escaped.
std::string Roff(const std::string& text) {
    // Works byte by byte, so --db becomes \-\-db, which prints as plain minus signs that can be
    // copied into a shell. A leading dot gets \& in front, which has no width but keeps roff from
    // seeing a request.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line that starts with a dot or quote would be a request.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// "--db, -d" style name of an option, with VALUE when it takes one.
std::string OptionLabel(const CLI::Option& option) {
    // CLI11 stores names without dashes, so they are added here. Short names come first: d and db
    // give "-d, --db". The value's type is not part of the label; WriteManPage appends it.
    std::string label;
    for (const std::string& name : option.get_snames()) label += (label.empty() ? "-" : ", -") + name;
    for (const std::string& name : option.get_lnames()) label += (label.empty() ? "--" : ", --") + name;
    return label;
}

// A flag has type size 0 in CLI11, so this separates flags from options that expect a value.
bool TakesValue(const CLI::Option& option) { return option.get_type_size() > 0; }

std::string Synopsis(const CLI::App& command) {
    std::string out = "tavrin " + command.get_name();
    for (const CLI::Option* option : command.get_options()) {
        // Only positionals are spelled out, in the order they were defined; named options are
        // summed up by [OPTIONS].
        if (option->get_positional()) out += " " + option->get_name(true);
    }
    return out + " [OPTIONS]";
}

}  // namespace

void WriteManPage(const CLI::App& app, const std::string& version, std::ostream& out) {
    // The NAME line keeps what follows the first colon and the space after it, so the app
    // description has to look like "tool: what it does". There the colon is at 4, and the text
    // from 6 on is used. The date field of .TH stays empty, so the page depends only on the app
    // and the version.
    out << ".TH TAVRIN 1 \"\" \"" << Roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\ntavrin \\- " << Roff(app.get_description().substr(app.get_description().find(':') + 2))
        << "\n.SH SYNOPSIS\n.B tavrin\n\\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n.br\n.B tavrin\n"
        << "\\-\\-help | \\-\\-version\n"
        << ".SH DESCRIPTION\nEach command reads or writes database scripts: line-oriented CSV files "
           "whose first column is a keyword, stored as plain lines, as codec records or as AES "
           "records. A SCRIPT of \\fB\\-\\fR is read from standard input. Messages go to standard "
           "error and name the file, line and byte they are about.\n"
        << ".SH COMMANDS\n";
    for (const CLI::App* command : VisibleCommands(app)) {
        // The synopsis holds spaces, so it is quoted to stay one heading. The full stop is added
        // here, so command descriptions are written without one.
        out << ".SS \"" << Roff(Synopsis(*command)) << "\"\n" << Roff(command->get_description()) << ".\n";
        for (const CLI::Option* option : command->get_options()) {
            // Positionals already stand in the heading.
            if (option->get_positional()) continue;
            // .TP takes the next line as the tag and the one after it as the indented text, so
            // label and type must stay on one line.
            out << ".TP\n.B " << Roff(OptionLabel(*option));
            if (TakesValue(*option)) out << " \\fI" << Roff(option->get_type_name()) << "\\fR";
            out << "\n" << Roff(option->get_description()) << "\n";
        }
    }
    out << ".SH EXIT STATUS\n"
        << ".TP\n.B 0\nthe work is done\n"
        << ".TP\n.B 1\nthe work failed (a script that cannot run, a database error, output that "
           "cannot be written)\n"
        << ".TP\n.B 2\na usage error: the message names the word and the closest one that exists\n"
        << ".TP\n.B 130, 143\na run stopped by SIGINT or SIGTERM at a clean point; the message "
           "says which line was stored last and the command that goes on\n"
        << ".SH ENVIRONMENT\n"
        << ".TP\n.B LC_ALL, LC_MESSAGES, LANG\nthe first of them that is set and not empty, "
           "starting with \"ja\", shows the library's messages in Japanese; else they are in "
           "English\n"
        << ".TP\n.B PGPASSWORD, PGPASSFILE\nthe password of a PostgreSQL database (never on the "
           "command line)\n"
        << ".TP\n.B TMPDIR\nwhere a script read from standard input is kept while it is read\n"
        << ".SH SEE ALSO\n.BR sqlite3 (1),\n.BR psql (1)\n";
}

// The values an option accepts when they are a fixed set (its check lists
// them in its type name, "TEXT:{plain,codec}"), separated by spaces; else
// empty.
static std::string Choices(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    const size_t open = type.find(":{");
    const size_t close = type.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string choices = type.substr(open + 2, close - open - 2);
    for (char& c : choices) c = c == ',' ? ' ' : c;
    return choices;
}

void WriteBashCompletion(const CLI::App& app, std::ostream& out) {
    std::string names;
    for (const CLI::App* command : VisibleCommands(app)) names += (names.empty() ? "" : " ") + command->get_name();
    out << "# bash completion for tavrin\n"
        << "_tavrin() {\n"
        << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        << "    local command=\"\" i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case \"${COMP_WORDS[i]}\" in\n"
        << "            " << [&] {
               std::string alternatives = names;
               for (char& c : alternatives) c = c == ' ' ? '|' : c;
               return alternatives;
           }() << ") command=\"${COMP_WORDS[i]}\"; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    local options=\"\" valued=\"\"\n"
        << "    case \"$command\" in\n"
        << "        \"\") COMPREPLY=($(compgen -W \"" << names << " --help --version\" -- \"$cur\")); return ;;\n";
    std::string choiceCases;
    for (const CLI::App* command : VisibleCommands(app)) {
        std::string options;
        std::string valued;
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_positional()) continue;
            const std::string choices = Choices(*option);
            for (const std::string& name : option->get_lnames()) {
                if (!choices.empty()) {
                    choiceCases += "        \"" + command->get_name() + " --" + name + "\") choices=\"" +
                                   choices + "\" ;;\n";
                }
                options += (options.empty() ? "--" : " --") + name;
                if (TakesValue(*option)) valued += (valued.empty() ? "--" : "|--") + name;
            }
            for (const std::string& name : option->get_snames()) {
                options += (options.empty() ? "-" : " -") + name;
                if (TakesValue(*option)) valued += (valued.empty() ? "-" : "|-") + name;
            }
        }
        out << "        " << command->get_name() << ") options=\"" << options << "\"; valued=\"" << valued
            << "\" ;;\n";
    }
    out << "    esac\n"
        << "    # After an option with a fixed set of values, offer them; after any\n"
        << "    # other option that takes a value, offer files (most values are).\n"
        << "    local choices=\"\"\n"
        << "    case \"$command $prev\" in\n"
        << choiceCases << "    esac\n"
        << "    if [[ -n \"$choices\" ]]; then COMPREPLY=($(compgen -W \"$choices\" -- \"$cur\")); return; fi\n"
        << "    local option\n"
        << "    IFS='|' read -ra option <<< \"$valued\"\n"
        << "    for i in \"${option[@]}\"; do\n"
        << "        if [[ \"$prev\" == \"$i\" ]]; then COMPREPLY=($(compgen -f -- \"$cur\")); return; fi\n"
        << "    done\n"
        << "    if [[ \"$cur\" == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        << "    else\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _tavrin tavrin\n";
}
