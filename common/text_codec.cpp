/*
 * Checks UTF-8 one sequence at a time and converts between it and other codesets with iconv.
 * Utf8SequenceLength is the common step: EscapeForLogLine and ConvertUtf8To walk the text by it,
 * and an invalid byte always advances by one. When iconv cannot open the codeset, both directions
 * fall back to copying valid UTF-8 with '?' for the rest.
 */
#include "common/text_codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdint>
#include <strings.h>

namespace {

bool IsUtf8Name(const std::string& codeset)
{
    return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    // i must be below text.size(); the later bytes are read only after the length check below.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t len = 0;
    uint32_t cp = 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest value each length may encode, indexed by len: C0 80 decodes to 0, below 0x80,
    // so it is refused as overlong; ED A0 80 is the surrogate D800 and F4 90 80 80 is 0x110000,
    // both refused as well.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

std::string EscapeForLogLine(const std::string& text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](size_t i, size_t count) {
        for (size_t k = i; k < i + count; ++k) {
            const auto b = static_cast<uint8_t>(text[k]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    };
    for (size_t i = 0; i < text.size();) {
        const size_t len = Utf8SequenceLength(text, i);
        const auto b = static_cast<uint8_t>(text[i]);
        // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
        const bool control =
            b < 0x20 || b == 0x7F || (len == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0);
        // For "a\nb" the newline becomes "\x0A"; a lone FF byte becomes "\xFF" and the walk moves
        // on by one byte.
        if (len == 0 || control)
            escape(i, len == 0 ? 1 : len);
        else if (b == '\\')
            out += "\\\\";
        else
            out.append(text, i, len);
        i += len == 0 ? 1 : len;
    }
    return out;
}

std::string LocaleCodeset()
{
    const char* codeset = nl_langinfo(CODESET);
    // A null or empty answer falls back to the standard name for ASCII.
    return (codeset && *codeset) ? codeset : "ANSI_X3.4-1968";
}

std::string ConvertUtf8To(const std::string& text, const std::string& codeset)
{
    std::string out;
    out.reserve(text.size());

    if (IsUtf8Name(codeset)) {
        for (size_t i = 0; i < text.size();) {
            const size_t len = Utf8SequenceLength(text, i);
            if (len == 0) {
                out.push_back('?');
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
        }
        return out;
    }

    // iconv_open takes the target codeset first, then the source.
    iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return ConvertUtf8To(text, "UTF-8");

    // Convert one character at a time, so a character the codeset lacks
    // becomes exactly one '?'.
    char buffer[16];
    for (size_t i = 0; i < text.size();) {
        const size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        char* in = const_cast<char*>(text.data() + i);
        size_t inLeft = len;
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        // A failure or a partly consumed sequence gives one '?' for the whole character, and the
        // reset keeps a stateful codeset from carrying a half-finished state into the next
        // character.
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
            out.push_back('?');
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        } else {
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
        }
        i += len;
    }
    iconv_close(cd);
    return out;
}

std::string ConvertToLocaleCodeset(const std::string& text) { return ConvertUtf8To(text, LocaleCodeset()); }

std::string ConvertToUtf8From(const std::string& text, const std::string& codeset)
{
    if (IsUtf8Name(codeset))
        return ConvertUtf8To(text, "UTF-8");  // keeps valid sequences, '?' for the rest

    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return ConvertUtf8To(text, "UTF-8");

    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // E2BIG only means the buffer is full: what was converted is already appended, and the
        // next pass goes on where iconv stopped. A successful call consumed all the input, so the
        // loop ends.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut short by the end): one '?' for
        // the byte that cannot start a character, then go on after it.
        out.push_back('?');
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

std::string ConvertFromLocaleCodeset(const std::string& text) { return ConvertToUtf8From(text, LocaleCodeset()); }
