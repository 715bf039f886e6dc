/*
 * Exercises the version block format in both directions: ParseVersionBlock and QueryVersionValue
 * read it, and BuildVersionBlock writes it. A block typed out byte by byte ties the two together,
 * because the writer must reproduce it exactly. That block is a 12-byte header (magic, total
 * length, fixed info length) followed by 52 bytes of fixed info. Then come entries, each with an
 * 8-byte header (16-bit key length, 16-bit type, 32-bit value length), the key, the value and zero
 * fill up to a multiple of 4, all numbers little-endian. The fault cases each change a few bytes
 * of that block and expect both the named fault and that no query then finds anything.
 */
#include "resources/version_block.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes unchanged, NULs included.
std::string Text(std::span<const uint8_t> value) { return std::string(value.begin(), value.end()); }

// A block written by hand from the layout: header, fixed info, the
// translation (0x0409, 1200) and one text of 7 bytes.
Bytes HandWrittenBlock()
{
    // The text entry's header starts at 12 + 52 + 36 = 100, which the fault cases below rely on.
    Bytes b = {
        'K', 'Y', 'X', 'V',      // magic
        0, 0, 0, 0,              // total length, set below
        52, 0, 0, 0,             // fixed info length
        0xBD, 0x04, 0xEF, 0xFE,  // dwSignature
        0x00, 0x00, 0x01, 0x00,  // dwStrucVersion 1.0
        0x00, 0x00, 0x01, 0x00,  // dwFileVersionMS: 1.0
        0x05, 0x00, 0x00, 0x00,  // dwFileVersionLS: 0.5
        0x02, 0x00, 0x01, 0x00,  // dwProductVersionMS: 1.2
        0x04, 0x00, 0x03, 0x00,  // dwProductVersionLS: 3.4
        0x3F, 0, 0, 0,           // dwFileFlagsMask
        0, 0, 0, 0,              // dwFileFlags
        0, 0, 0, 0,              // dwFileOS
        1, 0, 0, 0,              // dwFileType
        0, 0, 0, 0,              // dwFileSubtype
        0x11, 0x22, 0x33, 0x44,  // dwFileDateMS
        0x55, 0x66, 0x77, 0x88,  // dwFileDateLS
    };
    const std::string translation = "\\VarFileInfo\\Translation";  // 24 bytes
    // Key length 24, type 0 (binary), value length 4.
    b.insert(b.end(), {24, 0, 0, 0, 4, 0, 0, 0});
    b.insert(b.end(), translation.begin(), translation.end());
    b.insert(b.end(), {0x09, 0x04, 0xB0, 0x04});  // 8 + 24 + 4: no fill
    const std::string key = "\\StringFileInfo\\040904b0\\ProductVersion";  // 39 bytes
    // Key length 39, type 1 (text), value length 7.
    b.insert(b.end(), {39, 0, 1, 0, 7, 0, 0, 0});
    b.insert(b.end(), key.begin(), key.end());
    const std::string value = "1.2.3.4";
    b.insert(b.end(), value.begin(), value.end());
    b.insert(b.end(), {0, 0});  // 8 + 39 + 7 = 54: 2 fill bytes
    // Set once everything is appended; one byte suffices because the total is 156.
    b[4] = static_cast<uint8_t>(b.size());
    return b;
}

TEST(VersionBlock, ReadsAHandWrittenBlock)
{
    const Bytes block = HandWrittenBlock();
    ASSERT_EQ(block.size(), 12u + 52u + 36u + 56u);
    VersionBlockView view;
    ASSERT_EQ(ParseVersionBlock(block, view), VersionBlockFault::None);
    ASSERT_TRUE(view.fixedInfo);
    const FixedFileInfo& f = *view.fixedInfo;
    EXPECT_EQ(f.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(f.dwStrucVersion, 0x00010000u);
    EXPECT_EQ(f.dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(f.dwFileVersionLS, 0x00000005u);
    EXPECT_EQ(f.dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(f.dwProductVersionLS, 0x00030004u);
    EXPECT_EQ(f.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(f.dwFileType, VFT_APP);
    // The date bytes 11 22 33 44 read back as 0x44332211, which pins the reader to little-endian.
    EXPECT_EQ(f.dwFileDateMS, 0x44332211u);
    EXPECT_EQ(f.dwFileDateLS, 0x88776655u);
    ASSERT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.entries[0].key, VERSION_TRANSLATION_PATH);
    EXPECT_EQ(view.entries[0].wType, VERSION_VALUE_BINARY);
    EXPECT_EQ(Bytes(view.entries[0].value.begin(), view.entries[0].value.end()), (Bytes{0x09, 0x04, 0xB0, 0x04}));
    EXPECT_EQ(view.entries[1].wType, VERSION_VALUE_TEXT);
    EXPECT_EQ(Text(view.entries[1].value), "1.2.3.4");

    // The writer makes the same bytes from the same content.
    VersionBlockSpec spec;
    spec.fixedInfo = f;
    const std::array<uint16_t, 2> pair = {0x0409, 1200};
    // A span over one pair gives a translation value of 4 bytes.
    spec.entries.push_back(VersionTranslationEntry(std::span(&pair, 1)));
    spec.entries.push_back(VersionStringEntry(0x0409, 1200, "ProductVersion", "1.2.3.4"));
    Bytes written;
    std::string error;
    ASSERT_TRUE(BuildVersionBlock(spec, written, error)) << error;
    // Equal bytes mean the writer uses the same field order, lengths and zero fill as the layout.
    EXPECT_EQ(written, block);
}

TEST(VersionBlock, QueriesByPathAsTheWindowsLookupDoes)
{
    VersionBlockSpec spec;
    spec.fixedInfo = FixedFileInfo{};
    spec.fixedInfo->dwSignature = VS_FFI_SIGNATURE;
    spec.entries.push_back(VersionStringEntry(0x0409, 1200, "ProductVersion", "first"));
    spec.entries.push_back(VersionStringEntry(0x0409, 1200, "ProductVersion", "second"));
    spec.entries.push_back(VersionStringEntry(0x0409, 1200, "Empty", ""));
    Bytes block;
    std::string error;
    ASSERT_TRUE(BuildVersionBlock(spec, block, error)) << error;

    struct Case {
        std::string path;
        bool found;
        std::string value;
    };
    const Case cases[] = {
        {"\\StringFileInfo\\040904b0\\ProductVersion", true, "first"},  // the first of two wins
        {"\\STRINGFILEINFO\\040904B0\\productversion", true, "first"},  // ASCII case does not matter
        {"\\StringFileInfo\\040904b0\\Empty", true, ""},
        {"\\StringFileInfo\\040904e4\\ProductVersion", false, ""},
        {"\\StringFileInfo\\040904b0\\ProductVersio", false, ""},
        {"\\VarFileInfo\\Translation", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        const auto value = QueryVersionValue(block, c.path);
        EXPECT_EQ(value.has_value(), c.found) << c.path;
        if (value) {
            EXPECT_EQ(Text(*value), c.value) << c.path;
        }
    }
    // The path "\\" names the fixed info itself and yields its raw bytes.
    const auto root = QueryVersionValue(block, "\\");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->size(), FIXED_FILE_INFO_SIZE);

    // Rebuilt without fixed info, the root query fails while the string entries are still found.
    spec.fixedInfo.reset();
    ASSERT_TRUE(BuildVersionBlock(spec, block, error)) << error;
    EXPECT_FALSE(QueryVersionValue(block, "\\")) << "a block without fixed info";
    EXPECT_TRUE(QueryVersionValue(block, cases[0].path));
}

TEST(VersionBlock, RefusesMalformedBlocksSafely)
{
    // The hand-written block: the text entry's header starts at 100, its
    // key length at 100, its value length at 104.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        VersionBlockFault fault;
    };
    // The lengths are traced from 156 bytes. Setting b[6] to 1 adds 65536 and goes past 64 KiB. A
    // total of 40 cuts the fixed info, which ends at 64, and a total of 104 ends inside the text
    // header at 100. Key length 255 from 108, or a value ending at 108 + 39 + 10 = 157, runs past
    // the end. Bytes past the declared length are ignored.
    const Case cases[] = {
        {"unchanged", [](Bytes&) {}, VersionBlockFault::None},
        {"padded after its length", [](Bytes& b) { b.resize(b.size() + 7, 0xEE); }, VersionBlockFault::None},
        {"last fill missing",
         [](Bytes& b) {
             // Drops the last entry's 2 fill bytes and sets the total to the new 154, which still
             // parses.
             b.resize(b.size() - 2);
             b[4] = static_cast<uint8_t>(b.size());
         },
         VersionBlockFault::None},
        {"empty", [](Bytes& b) { b.clear(); }, VersionBlockFault::TooShort},
        {"11 bytes", [](Bytes& b) { b.resize(11); }, VersionBlockFault::TooShort},
        {"other magic", [](Bytes& b) { b[3] = 'W'; }, VersionBlockFault::Magic},
        {"length over 64 KiB", [](Bytes& b) { b[6] = 0x01; }, VersionBlockFault::TooLarge},
        {"length 2^32 - 1", [](Bytes& b) { b[4] = b[5] = b[6] = b[7] = 0xFF; }, VersionBlockFault::TooLarge},
        {"length past the bytes", [](Bytes& b) { b[4] = static_cast<uint8_t>(b.size() + 1); },
         VersionBlockFault::LengthPastEnd},
        {"length below the header", [](Bytes& b) { b[4] = 11; }, VersionBlockFault::LengthPastEnd},
        {"fixed info length 51", [](Bytes& b) { b[8] = 51; }, VersionBlockFault::FixedInfoLength},
        {"fixed info length 2^32 - 1", [](Bytes& b) { b[8] = b[9] = b[10] = b[11] = 0xFF; },
         VersionBlockFault::FixedInfoLength},
        {"fixed info cut by the length", [](Bytes& b) { b[4] = 40; }, VersionBlockFault::FixedInfoLength},
        {"entry header cut by the length", [](Bytes& b) { b[4] = 104; }, VersionBlockFault::EntryHeaderPastEnd},
        {"key past the end", [](Bytes& b) { b[100] = 0xFF; }, VersionBlockFault::EntryPastEnd},
        {"value length 2^32 - 1", [](Bytes& b) { b[104] = b[105] = b[106] = b[107] = 0xFF; },
         VersionBlockFault::EntryPastEnd},
        {"value one byte past the end", [](Bytes& b) { b[104] = 10; }, VersionBlockFault::EntryPastEnd},
        {"empty key", [](Bytes& b) { b[100] = 0; }, VersionBlockFault::EmptyKey},
    };
    // Each case starts from a fresh copy of the hand-written block.
    for (const Case& c : cases) {
        Bytes block = HandWrittenBlock();
        c.change(block);
        // An exact copy on the heap, so that a read past the end is caught.
        const Bytes exact(block);
        VersionBlockView view;
        // The message names the expected fault through VersionBlockFaultText.
        EXPECT_EQ(ParseVersionBlock(exact, view), c.fault) << c.name << ": " << VersionBlockFaultText(c.fault);
        const auto value = QueryVersionValue(exact, "\\StringFileInfo\\040904b0\\ProductVersion");
        // A lookup succeeds exactly when the parse does, so every fault also blocks queries.
        EXPECT_EQ(value.has_value(), c.fault == VersionBlockFault::None) << c.name;
        if (c.fault != VersionBlockFault::None) {
            EXPECT_FALSE(QueryVersionValue(exact, "\\")) << c.name;
            // A refused block leaves no partial entries in the view.
            EXPECT_TRUE(view.entries.empty()) << c.name;
        }
    }
    // Every cut of the block is refused or reads a shorter block.
    const Bytes whole = HandWrittenBlock();
    // Every prefix from 0 to 155 bytes is refused: under 12 bytes is too short, and longer ones
    // still declare a total of 156.
    for (size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length));
        VersionBlockView view;
        EXPECT_NE(ParseVersionBlock(cut, view), VersionBlockFault::None) << length;
    }
}

TEST(VersionBlock, WriterRefusesWhatTheLayoutCannotHold)
{
    struct Case {
        const char* name;
        VersionEntrySpec entry;
        bool ok;
    };
    // The key length field is 16 bits, so a key of 65536 bytes cannot be stored; a value of
    // VERSION_BLOCK_MAX_SIZE bytes plus the headers goes over the size limit.
    const Case cases[] = {
        {"a text", {"\\StringFileInfo\\040904b0\\Comments", VERSION_VALUE_TEXT, Bytes{'x'}}, true},
        {"an empty key", {"", VERSION_VALUE_TEXT, Bytes{'x'}}, false},
        {"a key of 65536 bytes", {std::string(65536, 'k'), VERSION_VALUE_TEXT, {}}, false},
        {"a block over 64 KiB", {"k", VERSION_VALUE_BINARY, Bytes(VERSION_BLOCK_MAX_SIZE, 0)}, false},
    };
    for (const Case& c : cases) {
        VersionBlockSpec spec;
        spec.entries.push_back(c.entry);
        Bytes out;
        std::string error;
        EXPECT_EQ(BuildVersionBlock(spec, out, error), c.ok) << c.name;
        // The error text is set exactly when the build fails.
        EXPECT_EQ(error.empty(), c.ok) << c.name;
    }
}

TEST(VersionBlock, StringPathsAndVersionNumbers)
{
    struct PathCase {
        uint16_t language, codePage;
        const char* expected;
    };
    // Language and code page each become four lowercase hex digits, language first; 1252 becomes
    // 04e4.
    const PathCase paths[] = {
        {0x0409, 0x04B0, "\\StringFileInfo\\040904b0\\ProductVersion"},
        {0x0409, 1252, "\\StringFileInfo\\040904e4\\ProductVersion"},
        {0, 0, "\\StringFileInfo\\00000000\\ProductVersion"},
        {0xFFFF, 0xABCD, "\\StringFileInfo\\ffffabcd\\ProductVersion"},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(VersionStringPath(c.language, c.codePage, "ProductVersion"), c.expected);

    struct NumberCase {
        const char* text;
        bool ok;
        uint32_t ms, ls;
    };
    // There must be exactly four parts, each decimal 0 to 65535 with no sign, space or empty part.
    // The first two fill ms high and low, so e.g. "65535.2.3.65535" gives 0xFFFF0002 and
    // 0x0003FFFF.
    const NumberCase numbers[] = {
        {"1.0.0.5", true, 0x00010000, 0x00000005},
        {"65535.2.3.65535", true, 0xFFFF0002, 0x0003FFFF},
        {"0.0.0.0", true, 0, 0},
        {"65536.0.0.0", false, 0, 0},
        {"1.0.0", false, 0, 0},
        {"1.0.0.5.6", false, 0, 0},
        {"1.0.0.5 ", false, 0, 0},
        {"1..0.5", false, 0, 0},
        {"+1.0.0.5", false, 0, 0},
        {"-1.0.0.5", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const NumberCase& c : numbers) {
        // The outputs start at 7 and are checked only on success, so what a failure leaves in them
        // is not pinned.
        uint32_t ms = 7, ls = 7;
        EXPECT_EQ(ParseVersionNumber(c.text, ms, ls), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
            EXPECT_EQ(ls, c.ls) << c.text;
        }
    }
}

}  // namespace
