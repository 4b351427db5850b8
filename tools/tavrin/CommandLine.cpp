#include "CommandLine.h"

#include <algorithm>
#include <cctype>

const std::vector<std::string> kAllForms = {"plain", "codec", "aes2", "aes3"};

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
        ->check(CLI::IsMember({"aes2", "aes3"}));
}

void AddCompressOptions(CLI::App& command, CCompressOptions& compress) {
    command.add_flag("--compress", compress.compress,
                     "write the script compressed (zstd frames with a seek table; zstd -d uncompresses it)");
    command.add_option("--compress-level", compress.level, "zstd's level, 1 to 19 (default 3); implies --compress")
        ->check(CLI::Range(1, 19));
}
