// Running another program and collecting what it writes.
#pragma once

#include <string>
#include <vector>

struct CProgramOutput {
    int exitStatus = -1;  // the program's exit status; -1 when a signal ended it
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs program (looked up on the PATH when it holds no slash) with
// arguments (argv[1] on), in this process's environment with the entries of
// extraEnvironment ("NAME=VALUE") added or replacing, its standard input
// empty, and waits for it. false with error (the system's reason) when it
// cannot be started; a program that starts and fails is output.exitStatus.
bool RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment, CProgramOutput& output,
                std::string& error);
