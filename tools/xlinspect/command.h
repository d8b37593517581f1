// Subcommands of xlinspect. Each stored format has its own source file that
// registers its subcommand with a static XLINSPECT_COMMAND object.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace xlinspect {

// Adds a subcommand to the application; the callback it sets runs the command
// and returns the process exit status through Exit().
using CommandSetup = std::function<void(CLI::App& app)>;

struct CommandRegistrar {
  CommandRegistrar(const char* name, CommandSetup setup);
};

// The exit status a command asks for (0 when it sets none).
void Exit(int status);
int ExitStatus();

// Prints "xlinspect: <message>" on standard error and sets exit status 1 (or `status`).
void Fail(const std::string& message, int status = 1);

}  // namespace xlinspect

#define XLINSPECT_CONCAT2(a, b) a##b
#define XLINSPECT_CONCAT(a, b) XLINSPECT_CONCAT2(a, b)
#define XLINSPECT_COMMAND(name, setup) \
  static ::xlinspect::CommandRegistrar XLINSPECT_CONCAT(xlinspectCommand, __LINE__)(name, setup)
