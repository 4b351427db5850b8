// The manual page and the bash completion that the build makes: they know
// every subcommand and option that --help shows.
#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "ToolHarness.h"

namespace {

const char* const kCommands[] = {"run", "check", "list", "cat", "convert", "dump", "from-csv"};

// The long options a subcommand's --help names.
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        options.insert(it->str());
    }
    return options;
}

}  // namespace

class HelpPagesTest : public CToolTest {
protected:
    // What the completion offers for the words of a command line, the last
    // one being completed.
    std::string Complete(const std::string& words) {
        WriteFile("complete.sh", "source '" + std::string(TAVRIN_COMPLETION) + "'\n" +
                                     "COMP_WORDS=(" + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                     "_tavrin\necho \"${COMPREPLY[*]}\"\n");
        const CToolResult run = Shell(Path("complete.sh"));
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    CToolResult Shell(const std::string& script) {
        const std::string out = Path(".shell.out");
        const int status = std::system(("cd '" + Path("") + "' && bash '" + script + "' > '" + out +
                                        "' 2> '" + Path(".shell.err") + "'").c_str());
        return {WEXITSTATUS(status), ReadFile(out), ReadFile(Path(".shell.err"))};
    }
};

TEST_F(HelpPagesTest, ManualPageNamesEveryCommandAndOption) {
    const std::string page = ReadFile(TAVRIN_MAN_PAGE);
    ASSERT_NE(page.find(".TH TAVRIN 1"), std::string::npos);
    // roff writes each dash as \-.
    const auto roff = [](const std::string& text) {
        std::string escaped;
        for (const char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        return escaped;
    };
    for (const char* command : kCommands) {
        EXPECT_NE(page.find(".SS \"tavrin " + roff(command)), std::string::npos) << command;
        const CToolResult help = Tavrin({command, "--help"});
        for (const std::string& option : HelpOptions(help.out)) {
            EXPECT_NE(page.find(roff(option)), std::string::npos) << command << " " << option;
        }
    }
    // The build's own subcommand stays out of sight.
    EXPECT_EQ(page.find("help\\-pages"), std::string::npos);
}

TEST_F(HelpPagesTest, BashCompletionOffersCommandsOptionsAndFiles) {
    WriteFile("shop.csv", "");
    struct {
        std::string words;
        std::string offered;
    } const cases[] = {
        {"tavrin r", "run"},
        {"tavrin c", "check cat convert"},
        {"tavrin run shop.csv --si", "--single-transaction"},
        {"tavrin check --j", "--json"},
        {"tavrin list --key-file sh", "shop.csv"},
        {"tavrin dump --data", "--data-only"},
        {"tavrin run sh", "shop.csv"},
        // --help once, however the help flag is listed.
        {"tavrin run --he", "--help"},
        // A fixed set of values, not files.
        {"tavrin convert shop.csv out --to ''", "plain codec aes2 aes3"},
        {"tavrin convert shop.csv out --to a", "aes2 aes3"},
        {"tavrin list shop.csv --type ''", "aes2 aes3"},
        {"tavrin dump --to c", "codec"},
    };
    for (const auto& c : cases) EXPECT_EQ(Complete(c.words), c.offered + "\n") << c.words;
}
