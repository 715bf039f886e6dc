/*
 * Parses and builds the version block that the header lays out, and turns version text into the
 * fixed info's words. ParseVersionBlock checks the block header, the fixed info and each entry
 * against the total length, and lists views into the caller's bytes. QueryVersionValue parses
 * again on every call and looks up one path. BuildVersionBlock first sizes the block, then writes
 * it into zeroed memory, with every record going through the layout templates.
 */
#include "resources/version_block.h"

#include "common/byte_order.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

using field_layout::LeReader;
using field_layout::LeWriter;

namespace {

// Fill bytes after an item of `size` bytes, up to a multiple of 4: 13 gives 3, 14 gives 2, 16
// gives 0.
constexpr uint64_t FillTo4(uint64_t size) { return (4 - size % 4) % 4; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z fold; other bytes, UTF-8 ones included, must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

const char* VersionBlockFaultText(VersionBlockFault fault)
{
    switch (fault) {
    case VersionBlockFault::None: return "none";
    case VersionBlockFault::TooShort: return "block shorter than its 12-byte header";
    case VersionBlockFault::TooLarge: return "block larger than 64 KiB";
    case VersionBlockFault::Magic: return "block magic is not KYXV";
    case VersionBlockFault::LengthPastEnd: return "block length is beyond the bytes or below the header";
    case VersionBlockFault::FixedInfoLength: return "fixed info length is neither 0 nor 52 or runs past the block";
    case VersionBlockFault::EntryHeaderPastEnd: return "entry header runs past the block";
    case VersionBlockFault::EntryPastEnd: return "entry key or value runs past the block";
    case VersionBlockFault::EmptyKey: return "entry with an empty key";
    }
    return "unknown fault";
}

namespace {

VersionBlockFault ParseInto(std::span<const uint8_t> block, VersionBlockView& view)
{
    if (block.size() < VERSION_BLOCK_HEADER_SIZE)
        return VersionBlockFault::TooShort;
    VersionBlockHeader header;
    VersionBlockHeaderLayout(header, LeReader{block.data()});
    if (header.dwMagic != VERSION_BLOCK_MAGIC)
        return VersionBlockFault::Magic;
    if (header.dwLength > VERSION_BLOCK_MAX_SIZE)
        return VersionBlockFault::TooLarge;
    // Every bound below in 64 bits: the lengths come from a file.
    const uint64_t length = header.dwLength;
    if (length < VERSION_BLOCK_HEADER_SIZE || length > block.size())
        return VersionBlockFault::LengthPastEnd;
    uint64_t offset = VERSION_BLOCK_HEADER_SIZE;
    if (header.dwFixedInfoLength != 0) {
        // The length must be exactly 52 and must fit after the header inside the total length.
        if (header.dwFixedInfoLength != FIXED_FILE_INFO_SIZE || length - offset < FIXED_FILE_INFO_SIZE)
            return VersionBlockFault::FixedInfoLength;
        FixedFileInfo info;
        FixedFileInfoLayout(info, LeReader{block.data() + offset});
        view.fixedInfo = info;
        view.fixedInfoBytes = block.subspan(offset, FIXED_FILE_INFO_SIZE);
        offset += FIXED_FILE_INFO_SIZE;
    }
    // Invariant: offset never exceeds length, so no length - offset below can wrap; comparing the
    // remainder instead of offset + size also avoids overflow.
    while (offset < length) {
        if (length - offset < VERSION_ENTRY_HEADER_SIZE)
            return VersionBlockFault::EntryHeaderPastEnd;
        VersionEntryHeader entry;
        VersionEntryHeaderLayout(entry, LeReader{block.data() + offset});
        offset += VERSION_ENTRY_HEADER_SIZE;
        // Only the key length must be nonzero; a value of 0 bytes is accepted.
        if (entry.wKeyLength == 0)
            return VersionBlockFault::EmptyKey;
        const uint64_t body = uint64_t{entry.wKeyLength} + entry.dwValueLength;
        if (length - offset < body)
            return VersionBlockFault::EntryPastEnd;
        // Key and value are views into `block`, valid only as long as the caller's bytes are.
        const auto* key = reinterpret_cast<const char*>(block.data() + offset);
        view.entries.push_back({std::string_view(key, entry.wKeyLength), entry.wType,
                                block.subspan(offset + entry.wKeyLength, entry.dwValueLength)});
        // Example: a 24-byte key with a 4-byte value makes 36 bytes with its header and needs no
        // fill. A 5-byte key with a 2-byte value makes 15 bytes and gets 1 fill byte, clamped so
        // that offset stays at most length.
        offset += body;
        // The last entry's fill may be missing.
        offset += std::min(FillTo4(VERSION_ENTRY_HEADER_SIZE + body), length - offset);
    }
    return VersionBlockFault::None;
}

}  // namespace

VersionBlockFault ParseVersionBlock(std::span<const uint8_t> block, VersionBlockView& view)
{
    // Cleared first so that a reused view keeps nothing of an earlier block; ParseInto may push
    // entries before it meets a fault, hence the second clear.
    view = {};
    const VersionBlockFault fault = ParseInto(block, view);
    if (fault != VersionBlockFault::None)
        view = {};  // nothing of a refused block is used
    return fault;
}

std::optional<std::span<const uint8_t>> QueryVersionValue(std::span<const uint8_t> block, std::string_view path)
{
    VersionBlockView view;
    if (ParseVersionBlock(block, view) != VersionBlockFault::None)
        return std::nullopt;
    // The root path compares exactly, not by case; a block without fixed info has nothing at "\".
    if (path == VERSION_ROOT_PATH) {
        if (!view.fixedInfo)
            return std::nullopt;
        return view.fixedInfoBytes;
    }
    // A linear scan in block order, so the first matching key wins.
    for (const VersionEntry& entry : view.entries) {
        if (EqualIgnoringAsciiCase(entry.key, path))
            return entry.value;
    }
    return std::nullopt;
}

std::string VersionStringPath(uint16_t language, uint16_t codePage, std::string_view key)
{
    char code[9];
    // Eight hex digits and the NUL fill the 9-byte buffer exactly: language 0x0409 with code page
    // 1252 gives "040904e4".
    std::snprintf(code, sizeof code, "%04x%04x", language, codePage);
    std::string path(VERSION_STRING_PATH_PREFIX);
    path += code;
    path += '\\';
    path += key;
    return path;
}

VersionEntrySpec VersionStringEntry(uint16_t language, uint16_t codePage, std::string_view key,
                                    std::string_view text)
{
    return {VersionStringPath(language, codePage, key), VERSION_VALUE_TEXT,
            std::vector<uint8_t>(text.begin(), text.end())};
}

VersionEntrySpec VersionTranslationEntry(std::span<const std::array<uint16_t, 2>> pairs)
{
    VersionEntrySpec entry{std::string(VERSION_TRANSLATION_PATH), VERSION_VALUE_BINARY, {}};
    // Four bytes per pair, language then code page, each little-endian; an empty span gives an
    // empty value.
    entry.value.resize(4 * pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        WriteLe16(entry.value.data() + 4 * i, pairs[i][0]);
        WriteLe16(entry.value.data() + 4 * i + 2, pairs[i][1]);
    }
    return entry;
}

bool BuildVersionBlock(const VersionBlockSpec& spec, std::vector<uint8_t>& out, std::string& error)
{
    // First pass, in 64 bits. Example: fixed info plus only a one-pair translation entry makes 12
    // + 52 + (8 + 24 + 4) = 100 bytes.
    uint64_t size = VERSION_BLOCK_HEADER_SIZE + (spec.fixedInfo ? FIXED_FILE_INFO_SIZE : 0);
    for (const VersionEntrySpec& entry : spec.entries) {
        if (entry.key.empty() || entry.key.size() > UINT16_MAX) {
            error = "an entry key holds 1 to 65535 bytes";
            return false;
        }
        if (entry.value.size() > VERSION_BLOCK_MAX_SIZE) {
            error = "the version block is larger than 64 KiB";
            return false;
        }
        const uint64_t entrySize = VERSION_ENTRY_HEADER_SIZE + entry.key.size() + entry.value.size();
        size += entrySize + FillTo4(entrySize);
    }
    // The same limit ParseVersionBlock enforces, so a block built here parses back.
    if (size > VERSION_BLOCK_MAX_SIZE) {
        error = "the version block is larger than 64 KiB";
        return false;
    }

    // Zero-filled, so every fill byte is 0 without a separate step.
    out.assign(size, 0);
    const VersionBlockHeader header{VERSION_BLOCK_MAGIC, static_cast<uint32_t>(size),
                                    spec.fixedInfo ? FIXED_FILE_INFO_SIZE : 0};
    VersionBlockHeaderLayout(header, LeWriter{out.data()});
    size_t offset = VERSION_BLOCK_HEADER_SIZE;
    if (spec.fixedInfo) {
        FixedFileInfoLayout(*spec.fixedInfo, LeWriter{out.data() + offset});
        offset += FIXED_FILE_INFO_SIZE;
    }
    for (const VersionEntrySpec& entry : spec.entries) {
        const VersionEntryHeader entryHeader{static_cast<uint16_t>(entry.key.size()), entry.wType,
                                             static_cast<uint32_t>(entry.value.size())};
        VersionEntryHeaderLayout(entryHeader, LeWriter{out.data() + offset});
        offset += VERSION_ENTRY_HEADER_SIZE;
        std::copy(entry.key.begin(), entry.key.end(), out.begin() + static_cast<ptrdiff_t>(offset));
        offset += entry.key.size();
        std::copy(entry.value.begin(), entry.value.end(), out.begin() + static_cast<ptrdiff_t>(offset));
        offset += entry.value.size();
        // Unlike the parser, this always adds the last entry's fill, so the output length is a
        // multiple of 4.
        offset += FillTo4(VERSION_ENTRY_HEADER_SIZE + entry.key.size() + entry.value.size());
    }
    return true;
}

bool ParseVersionNumber(std::string_view text, uint32_t& ms, uint32_t& ls)
{
    uint32_t parts[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
        const auto [next, ec] = std::from_chars(p, end, parts[i], 10);
        if (ec != std::errc() || parts[i] > UINT16_MAX)
            return false;
        p = next;
    }
    // Trailing text, as in "1.2.3.4.5", is refused.
    if (p != end)
        return false;
    ms = parts[0] << 16 | parts[1];
    ls = parts[2] << 16 | parts[3];
    return true;
}
