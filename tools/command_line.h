// The command line: global options, then subcommands, each occurrence its own step in the order
// given. The subcommands are one table of descriptors (name, help, options).
#pragma once

#include <string>
#include <vector>

#include "steps.h"

namespace skerrick_tool {

// Parses argv into settings and steps. False when the run ends here: help or version printed
// (*exit_code 0), or a usage error reported (*exit_code 2).
bool parse_command_line(int argc, char** argv, Settings* settings, std::vector<Step>* steps,
                        int* exit_code);

// The words that start a step; anything between two of them belongs to the first.
bool starts_step(const std::string& word);

// Splits the arguments (without the program name) into the global part and one part per step.
// Values of options that take one are never taken for a subcommand.
std::vector<std::vector<std::string>> split_steps(const std::vector<std::string>& args);

}  // namespace skerrick_tool
