#pragma once
// The program's name as the settings and message boxes use it: the program
// file's name without its extension.

#include <QString>

QString ProgramBaseName();

// The settings: organisation "Zorvik", application ProgramBaseName().
inline constexpr const char* SETTINGS_ORGANIZATION = "Zorvik";
