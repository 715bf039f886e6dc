#pragma once
// Stand-in for the version block reader until it is built: no block is ever
// found, so the caption has no version part.

#include <string>

class CModuleVersion {
public:
    // moduleName: null for the program itself. Always false here.
    bool ReadVersionInfo(const char* moduleName);
    // The value of `key` in the block read; always empty here.
    std::string GetStringValue(const std::string& key);
};
