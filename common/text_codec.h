#pragma once
// Conversion of the program's UTF-8 text to the locale's codeset for files that
// people read with the locale's tools.

#include <string>

// The locale's codeset as nl_langinfo(CODESET) gives it.
std::string LocaleCodeset();

// Converts UTF-8 text to `codeset`. Characters the codeset cannot represent,
// and bytes that are no valid UTF-8, become '?'.
std::string ConvertUtf8To(const std::string& text, const std::string& codeset);

// ConvertUtf8To(text, LocaleCodeset()).
std::string ConvertToLocaleCodeset(const std::string& text);

// Converts text in `codeset` to UTF-8. Bytes that are no valid character of
// the codeset become '?'.
std::string ConvertToUtf8From(const std::string& text, const std::string& codeset);

// ConvertToUtf8From(text, LocaleCodeset()): text read from a device or file in
// the locale's codeset.
std::string ConvertFromLocaleCodeset(const std::string& text);
