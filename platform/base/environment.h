// The process environment for the stand-in's own use.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The process environment as "NAME=value" entries in UTF-8, for a program
// the process starts: it inherits this environment, not the host's.
std::vector<std::string> EnvironmentForChild();

}  // namespace plat
