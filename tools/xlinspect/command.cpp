/*
 * Keeps a name-ordered registry of subcommand setups, filled by static CommandRegistrar objects
 * before main runs, and a process-wide exit status that commands set through Exit or Fail.
 */
#include "command.h"

#include <iostream>
#include <map>

namespace xlinspect {
namespace {

std::map<std::string, CommandSetup>& Commands() {
  // A function-local static is built on first use, so registrars in other files can run before
  // this file's globals are initialized.
  static std::map<std::string, CommandSetup> commands;
  return commands;
}

int exitStatus = 0;

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, CommandSetup setup) {
  // A second registration under the same name replaces the first.
  Commands()[name] = std::move(setup);
}

void Exit(int status) {
  exitStatus = status;
}

int ExitStatus() {
  return exitStatus;
}

void Fail(const std::string& message, int status) {
  std::cerr << "xlinspect: " << message << "\n";
  exitStatus = status;
}

void SetupAllCommands(CLI::App& app) {
  // Setups run in alphabetical order of name, the std::map's order.
  for (auto& [name, setup] : Commands()) {
    setup(app);
  }
}

}  // namespace xlinspect
