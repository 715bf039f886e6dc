#pragma once
// The window's embedded resources at the Qt boundary: icons, the caption's
// base text, and the texts of the string table.

#include "resources/resource_ids.h"

#include <QIcon>
#include <QString>

#include <cstdint>

// Icon `id` with every size the program carries of it (one picture per
// "ICON<size>" resource), so the platform picks the size it shows; a null
// icon when none is there or none can be read.
QIcon LoadIconResource(uint32_t id);

// The text of string `id` of the string table.
QString LoadStringText(uint32_t id);
