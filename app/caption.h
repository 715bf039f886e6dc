#pragma once
// The window's caption: the base text from the program's resources, the
// product version from its version block, and the help hint.

#include <QString>

#include <cstdint>

// The text of resource `id` of type "STRING": UTF-16 (little-endian) up to
// its terminating NUL. Empty when the resource is missing.
QString LoadStringResource(uint32_t id);

// base + " - " + productVersion (only when the version block was read) +
// " - Press F1 for Help".
QString MakeCaption(const QString& base, bool bVersionRead, const QString& productVersion);

// The caption of this program: resource 150 and the program's own version block.
QString ProgramCaption();
