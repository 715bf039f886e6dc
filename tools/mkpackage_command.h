#pragma once
// The mkpackage tool: makes image packages and shows what the package reader
// sees in one. The command runs on arguments and streams so that tests can
// drive it without a process.
//
//   mkpackage build router   --type boot|app|customization ... -o FILE
//   mkpackage build wireless --type firmware|dashboard ... -o FILE
//   mkpackage info FILE

#include <ostream>
#include <string>
#include <vector>

// Exit statuses of the tool.
inline constexpr int MKPACKAGE_OK = 0;        // built, or the package is valid
inline constexpr int MKPACKAGE_INVALID = 1;   // info: the package is not valid
// Bad arguments, a file that cannot be read or written, or (build) a package
// that the reader does not accept as the type asked for.
inline constexpr int MKPACKAGE_FAILED = 2;

// Runs the tool on `args` (without the program name).
int RunMkpackage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
