// The command line of tavrin: each subcommand defines its own options
// beside its work (its Add...Command, in its own file), from the pieces
// here that several of them share; main puts them together.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "Commands.h"

// A subcommand as main runs it: its parser, and its work once the command
// line is parsed (given the command line's arguments).
struct CSubcommand {
    CLI::App* command = nullptr;
    std::function<int(const std::vector<std::string>& arguments)> run;
};

CSubcommand AddRunCommand(CLI::App& app);
CSubcommand AddCheckCommand(CLI::App& app);
CSubcommand AddListCommand(CLI::App& app);
CSubcommand AddCatCommand(CLI::App& app);
CSubcommand AddConvertCommand(CLI::App& app);
CSubcommand AddDumpCommand(CLI::App& app);
CSubcommand AddFromCsvCommand(CLI::App& app);

// The record forms a script can be written in: plain, codec, aes2, aes3.
extern const std::vector<std::string> kAllForms;
// A count of lines or milliseconds: digits only, so that "-1" is refused
// as itself rather than wrapped round or shown against a floating range.
extern const CLI::Validator kWholeNumber;
// --key-file and --type of the commands that read a script.
void AddKeyOptions(CLI::App& command, CKeyOptions& key);
// --compress and --compress-level of the commands that write one.
void AddCompressOptions(CLI::App& command, CCompressOptions& compress);
