// The manual page and the bash completion script, made from the same
// definitions of commands and options as --help (the CLI11 app), by a
// hidden subcommand that the build runs.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

// tavrin(1) in roff.
void WriteManPage(const CLI::App& app, const std::string& version, std::ostream& out);
// A bash completion script: subcommands, each one's options, files.
void WriteBashCompletion(const CLI::App& app, std::ostream& out);
