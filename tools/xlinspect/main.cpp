// xlinspect: reads kq5800 job streams, spool files, model descriptions and
// DEVMODEs back, checks them and shows what they hold.
#include "command.h"

#include <base/machine.h>

namespace xlinspect {
void SetupAllCommands(CLI::App& app);
}

int main(int argc, char** argv) {
  CLI::App app{"Reads kq5800 print jobs, spool files, model descriptions and DEVMODEs back."};
  app.require_subcommand(1);
  std::string machine;
  app.add_option("--machine", machine, "machine root folder (default: $XL_MACHINE_ROOT)");
  app.parse_complete_callback([&] {
    if (!machine.empty()) {
      plat::SetMachineRoot(machine);
    }
  });
  xlinspect::SetupAllCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return xlinspect::ExitStatus();
}
