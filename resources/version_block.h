#pragma once
// The version block, declared once: what the build places in the ELF section
// ".kyxversion" of a program (tools/mkversionblock) and what CModuleVersion
// reads back from a module's file. Our own layout; every integer is
// little-endian:
//
//   block header   12 bytes: magic "KYXV", the block's total length (header
//                  included), the fixed info's length (52, or 0 for none)
//   fixed info     the 13 words of FixedFileInfo, in order
//   entries        until the total length, each: an 8-byte entry header
//                  (key length, value type, value length), the key, the
//                  value, then 0 to 3 fill bytes up to a multiple of 4 (the
//                  last entry's fill may be missing)
//
// Keys are paths, UTF-8, without a closing NUL:
//   "\"                                 the fixed info (not an entry)
//   "\VarFileInfo\Translation"          (u16 language, u16 code page) pairs
//   "\StringFileInfo\040904b0\<name>"   a text, UTF-8, without a closing NUL
//
// The block comes from a file: the parser trusts no length in it.

#include "common/field_layout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ---- Sizes and magic numbers ----------------------------------------------

inline constexpr uint32_t VERSION_BLOCK_MAGIC = 0x5658594B;  // the bytes "KYXV"
inline constexpr uint32_t VERSION_BLOCK_HEADER_SIZE = 12;
inline constexpr uint32_t FIXED_FILE_INFO_SIZE = 52;
inline constexpr uint32_t VERSION_ENTRY_HEADER_SIZE = 8;
// A block is read whole into memory: anything larger is refused before the
// allocation. The 16-bit lengths of the Windows version resource cap it at
// 64 KiB as well.
inline constexpr uint32_t VERSION_BLOCK_MAX_SIZE = 65536;
// The name of the ELF section that holds a program's block.
inline constexpr const char* VERSION_SECTION_NAME = ".kyxversion";

// Values of the fixed info.
inline constexpr uint32_t VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr uint32_t VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr uint32_t VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr uint32_t VFT_APP = 1;
// No operating-system code of the fixed info's list names Linux.
inline constexpr uint32_t VOS_UNKNOWN = 0;

// Types of an entry's value.
inline constexpr uint16_t VERSION_VALUE_BINARY = 0;
inline constexpr uint16_t VERSION_VALUE_TEXT = 1;

// The paths of the block.
inline constexpr std::string_view VERSION_ROOT_PATH = "\\";
inline constexpr std::string_view VERSION_TRANSLATION_PATH = "\\VarFileInfo\\Translation";
inline constexpr std::string_view VERSION_STRING_PATH_PREFIX = "\\StringFileInfo\\";

// The twelve standard keys of a string table, in the order the build writes them.
inline constexpr std::array<std::string_view, 12> VERSION_STANDARD_KEYS = {
    "Comments",        "CompanyName",      "FileDescription", "FileVersion",  "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "PrivateBuild",    "ProductName", "ProductVersion", "SpecialBuild"};

// ---- Records --------------------------------------------------------------

// The fixed file information, field for field as the Windows structure
// VS_FIXEDFILEINFO has it.
struct FixedFileInfo {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};

struct VersionBlockHeader {
    uint32_t dwMagic = 0;
    uint32_t dwLength = 0;
    uint32_t dwFixedInfoLength = 0;
};

struct VersionEntryHeader {
    uint16_t wKeyLength = 0;
    uint16_t wType = 0;
    uint32_t dwValueLength = 0;
};

// ---- Layouts: field, offset, in order ---------------------------------------
// A visitor gets U16/U32(offset, field) calls; the record may be const, so
// one list serves reading, writing and the size checks below.

template <class Info, class Visitor>
constexpr void FixedFileInfoLayout(Info& f, Visitor&& v)
{
    v.U32(0, f.dwSignature);
    v.U32(4, f.dwStrucVersion);
    v.U32(8, f.dwFileVersionMS);
    v.U32(12, f.dwFileVersionLS);
    v.U32(16, f.dwProductVersionMS);
    v.U32(20, f.dwProductVersionLS);
    v.U32(24, f.dwFileFlagsMask);
    v.U32(28, f.dwFileFlags);
    v.U32(32, f.dwFileOS);
    v.U32(36, f.dwFileType);
    v.U32(40, f.dwFileSubtype);
    v.U32(44, f.dwFileDateMS);
    v.U32(48, f.dwFileDateLS);
}

template <class Header, class Visitor>
constexpr void VersionBlockHeaderLayout(Header& h, Visitor&& v)
{
    v.U32(0, h.dwMagic);
    v.U32(4, h.dwLength);
    v.U32(8, h.dwFixedInfoLength);
}

template <class Header, class Visitor>
constexpr void VersionEntryHeaderLayout(Header& h, Visitor&& v)
{
    v.U16(0, h.wKeyLength);
    v.U16(2, h.wType);
    v.U32(4, h.dwValueLength);
}

static_assert(field_layout::LayoutSize<FixedFileInfo>([](const auto& r, auto& v) {
                  FixedFileInfoLayout(r, v);
              }) == FIXED_FILE_INFO_SIZE);
static_assert(field_layout::LayoutSize<VersionBlockHeader>([](const auto& r, auto& v) {
                  VersionBlockHeaderLayout(r, v);
              }) == VERSION_BLOCK_HEADER_SIZE);
static_assert(field_layout::LayoutSize<VersionEntryHeader>([](const auto& r, auto& v) {
                  VersionEntryHeaderLayout(r, v);
              }) == VERSION_ENTRY_HEADER_SIZE);

// ---- Reading ----------------------------------------------------------------

// Why a block was refused, in the order the parser checks.
enum class VersionBlockFault {
    None,
    TooShort,          // shorter than the block header
    TooLarge,          // over VERSION_BLOCK_MAX_SIZE
    Magic,             // not "KYXV"
    LengthPastEnd,     // the total length is beyond the bytes, or below the header
    FixedInfoLength,   // neither 0 nor 52, or beyond the total length
    EntryHeaderPastEnd,
    EntryPastEnd,      // key or value beyond the total length
    EmptyKey,
};

const char* VersionBlockFaultText(VersionBlockFault fault);

struct VersionEntry {
    std::string_view key;
    uint16_t wType = 0;
    std::span<const uint8_t> value;
};

// A parsed block: views into the bytes it was parsed from.
struct VersionBlockView {
    std::optional<FixedFileInfo> fixedInfo;
    std::span<const uint8_t> fixedInfoBytes;
    std::vector<VersionEntry> entries;
};

// Checks the whole block and lists its entries. Bytes after the total length
// are ignored (a section may be padded). A refused block leaves the view empty.
VersionBlockFault ParseVersionBlock(std::span<const uint8_t> block, VersionBlockView& view);

// The value stored at `path` ("\" gives the fixed info's 52 bytes), as the
// Windows lookup does it: keys compare without regard to ASCII case, and the
// first of two equal keys wins. Nothing for a malformed block or an absent path.
std::optional<std::span<const uint8_t>> QueryVersionValue(std::span<const uint8_t> block, std::string_view path);

// "\StringFileInfo\llllcccc\<key>": language and code page as four
// lower-case hexadecimal digits each.
std::string VersionStringPath(uint16_t language, uint16_t codePage, std::string_view key);

// ---- Writing ----------------------------------------------------------------

struct VersionEntrySpec {
    std::string key;
    uint16_t wType = VERSION_VALUE_TEXT;
    std::vector<uint8_t> value;
};

struct VersionBlockSpec {
    std::optional<FixedFileInfo> fixedInfo;  // none: the block carries no fixed info
    std::vector<VersionEntrySpec> entries;   // written in this order
};

// A text entry under "\StringFileInfo\llllcccc\<key>".
VersionEntrySpec VersionStringEntry(uint16_t language, uint16_t codePage, std::string_view key,
                                    std::string_view text);
// The translation table with these (language, code page) pairs.
VersionEntrySpec VersionTranslationEntry(std::span<const std::array<uint16_t, 2>> pairs);

// Writes the block `spec` describes; the inverse of ParseVersionBlock. Fails
// with a reason for an empty key, a key over 65535 bytes, or a block over
// VERSION_BLOCK_MAX_SIZE.
bool BuildVersionBlock(const VersionBlockSpec& spec, std::vector<uint8_t>& out, std::string& error);

// A version number "a.b.c.d" (each 0 to 65535) as the two words of the fixed
// info: a << 16 | b, c << 16 | d.
bool ParseVersionNumber(std::string_view text, uint32_t& ms, uint32_t& ls);
