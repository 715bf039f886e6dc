#pragma once
// The version rule of the Check: a row may be upgraded unless the device's
// version and the package's are both version texts of different version
// lines. No ordering: an older package passes as readily as a newer one.

#include "packages/upgrade_item.h"

#include <array>
#include <cstdint>
#include <string>

// The numbers of a version text in text order. ParseVersion fills the first
// three; only those are ever compared.
using VersionNumbers = std::array<uint32_t, 6>;

// Whether `text` begins with three runs of one or more decimal digits, each
// closed by a '.'; anything may follow the third '.'.
bool IsValidVersion(const std::string& text);

// The first three numbers of `text`: each run of digits, taken modulo 2^32
// (a longer run wraps), is stored when a non-digit closes it. The rest are 0.
VersionNumbers ParseVersion(const std::string& text);

// Sets item.m_bVersionOk: 0 when the device's version (m_strCurVersion) and
// the package's are both version texts, differ, and differ in the first or
// second number, or in the third while the device's third number is not 0;
// 1 otherwise.
void CheckVersionMatch(CUpgradeItem& item);
