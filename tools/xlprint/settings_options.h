// The document settings of `xlprint print`: one table maps each command-line
// option to the DEVMODE fields it changes, checks its value against the
// printer's model and names the allowed values when it refuses one. `--set`
// reaches any public or private field by its name.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/binary_model.h"
#include "common/private_devmode.h"
#include "page_setup.h"

namespace CLI {
class App;
}

namespace xlprint {

// What the person chose, as typed: option name (without dashes) to value
// ("" for a flag), and the NAME=VALUE pairs of --set in their order.
struct SettingChoices {
  std::map<std::string, std::string> values;
  std::vector<std::string> sets;
};

struct SettingContext;

// One row of the option table.
struct SettingOption {
  const char* name;       // without the leading dashes
  const char* valueName;  // shown in the help; null for a flag
  const char* help;
  // The values the model allows (empty: a number range told in `help`).
  std::vector<std::string> (*allowed)(const model::BinaryModel& m);
  // Changes the DEVMODE; throws Failure naming the option and the allowed values.
  void (*apply)(SettingContext& c, const std::string& value);
};

std::span<const SettingOption> SettingOptions();

// Adds every option of the table (and --set) to a subcommand.
void AddSettingOptions(CLI::App* cmd, SettingChoices* choices);

// A field that --set reaches.
struct SettableField {
  std::string name;
  size_t offset;  // from the DEVMODE start
  size_t size;    // bytes (integers) or characters (text)
  bool isSigned;
  bool text;
  DWORD publicBit;  // the dmFields bit of a public field, else 0
};
std::span<const SettableField> SettableFields();

// Secure-print hold kinds (the low bits of mopyFlags).
enum class HoldKind { kProof = 1, kPublic = 2, kPrivate = 3 };

// Applies the choices in table order, then --set, to `dm` (the printer's
// default). Throws Failure on the first refused value.
void ApplySettings(const SettingChoices& choices,
                   const model::BinaryModel& m,
                   xl::DriverDevmode* dm);

// The hold kind chosen with --hold, if any.
std::optional<HoldKind> ChosenHold(const SettingChoices& choices);
// Turns secure print on with the kind and, for a private hold, the PIN (0..9999).
void ApplyHold(HoldKind kind, std::optional<int> pin, xl::DriverDevmode* dm);

// The papers of the model (its Paper options but the user-defined size),
// each named by the keyword --paper takes, with the size the model gives it.
std::vector<PrinterPaper> ModelPapers(const model::BinaryModel& m, const xl::DriverDevmode& base);

// The first document page's shape picks the orientation when none is chosen.
bool OrientationChosen(const SettingChoices& choices);

}  // namespace xlprint
