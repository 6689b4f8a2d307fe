// One subcommand step as the command line and the session know it. Each step's file defines its
// descriptor beside the code that runs it (CLI11's subcommand-per-file pattern): its options, each
// with its limits, what the options cannot check alone, and the run itself.
#pragma once

#include <vector>

#include "steps.h"

namespace CLI {
class App;
}

namespace skerrick_tool {

class Session;

struct StepKind {
    const char* group;  // "" for a top-level subcommand, else its group (purse, key, value)
    const char* name;
    Op op;
    const char* help;
    // Declares the step's options on its subcommand, filling *s when they are parsed.
    void (*options)(CLI::App* sub, Step* s);
    // What the options cannot check alone (one against another, or against the settings) and the
    // files the step reads, before the session starts: a failure sends nothing. nullptr: none.
    bool (*check)(Step* s, const Settings& settings, Failure* failure);
    bool (*run)(Session& session, const Step& s, Failure* failure);
};

#define SKERRICK_TOOL_DECLARE_STEP(name) extern const StepKind name##_step;
SKERRICK_TOOL_STEPS(SKERRICK_TOOL_DECLARE_STEP)
#undef SKERRICK_TOOL_DECLARE_STEP

// Every step's descriptor, in the order of Op.
const std::vector<const StepKind*>& step_kinds();
const StepKind& step_kind(Op op);

}  // namespace skerrick_tool
