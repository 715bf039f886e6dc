#pragma once
// The folder of the running program, where the Check looks for *.bin packages.

#include <string>

// The folder of /proc/self/exe, ending in '/'; the empty text when the link
// cannot be read.
std::string GetModuleDirectory();
