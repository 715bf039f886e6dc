/*
 * Finds no version block: reads always fail, values always empty.
 */
#include "app/module_version_stub.h"

bool CModuleVersion::ReadVersionInfo(const char* /*moduleName*/) { return false; }

std::string CModuleVersion::GetStringValue(const std::string& /*key*/) { return {}; }
