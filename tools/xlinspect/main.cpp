// xlinspect: reads kq5800 job streams, spool files, model descriptions and
// DEVMODEs back, checks them and shows what they hold.
#include "command.h"

#include <base/machine.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace xlinspect {
void SetupAllCommands(CLI::App& app);
}

int main(int argc, char** argv) {
  CLI::App app{"Reads kq5800 print jobs, spool files, model descriptions and DEVMODEs back.",
               "xlinspect"};
  app.require_subcommand(1);
  std::string machine;
  app.add_option("--machine", machine, "machine root folder (default: $XL_MACHINE_ROOT)");
  app.parse_complete_callback([&] {
    if (!machine.empty()) {
      plat::SetMachineRoot(machine);
    }
  });
  app.set_version_flag("--version", std::string("xlinspect ") + XL_VERSION);
  xlinspect::SetupAllCommands(app);
  if (argc < 2) {
    // No arguments: what the tool does and how to call it, not a parser error.
    std::cerr << app.help();
    return 2;
  }
  // `xlinspect FILE` means `xlinspect job FILE`: when the first argument that
  // is neither an option nor the value of --machine names no subcommand, the
  // word "job" goes in front of it.
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--machine") {
      ++i;
      continue;
    }
    if (args[i].empty() || args[i][0] == '-') {
      continue;
    }
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      known = known || sub->check_name(args[i]);
    }
    if (!known) {
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), "job");
    }
    break;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return xlinspect::ExitStatus();
}
