#pragma once
// Conversion of the program's UTF-8 text to the locale's codeset for files that
// people read with the locale's tools.

#include <cstddef>
#include <string>

// Bytes of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0 when none
// starts there: a stray continuation byte, a lead byte without all its
// continuation bytes, an overlong form, a surrogate or a value above U+10FFFF.
size_t Utf8SequenceLength(const std::string& text, size_t i);

// `text` made safe for one line of the log, where a file name goes: each
// well-formed UTF-8 character is kept except a control character (below
// U+0020, U+007F, U+0080 to U+009F), whose bytes become "\xNN" each, as does
// every byte that begins no well-formed sequence; a backslash becomes "\\".
// So a name's bytes can neither end the line nor be lost to a '?'.
std::string EscapeForLogLine(const std::string& text);

// The locale's codeset as nl_langinfo(CODESET) gives it.
std::string LocaleCodeset();

// Converts UTF-8 text to `codeset`. Characters the codeset cannot represent,
// and bytes that are no valid UTF-8, become '?'.
std::string ConvertUtf8To(const std::string& text, const std::string& codeset);

// ConvertUtf8To(text, LocaleCodeset()).
std::string ConvertToLocaleCodeset(const std::string& text);

// Converts text in `codeset` to UTF-8. Bytes that are no valid character of
// the codeset become '?', each undecodable byte one '?'.
std::string ConvertToUtf8From(const std::string& text, const std::string& codeset);

// ConvertToUtf8From(text, LocaleCodeset()).
std::string ConvertFromLocaleCodeset(const std::string& text);
