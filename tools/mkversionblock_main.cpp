// mkversionblock: writes the program's version block (resources/version_block.h)
// at build time; the build places it in the ELF section ".kyxversion".
//
//   mkversionblock --file-version A.B.C.D --product-version A.B.C.D
//                  --translation LLLLCCCC [--string KEY=VALUE ...] -o FILE
//
// The strings go into the one string table of the translation; the block is
// read back with the program's own parser before it is written.
#include "resources/version_block.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: mkversionblock --file-version A.B.C.D --product-version A.B.C.D\n"
    "                      --translation LLLLCCCC [--string KEY=VALUE ...] -o FILE\n"
    "  LLLLCCCC: language and code page, four hexadecimal digits each (e.g. 040904b0)\n";

int Fail(const std::string& message)
{
    std::cerr << "mkversionblock: " << message << "\n" << kUsage;
    return 2;
}

bool ParseTranslation(const std::string& text, uint16_t& language, uint16_t& codePage)
{
    if (text.size() != 8)
        return false;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    language = static_cast<uint16_t>(value >> 16);
    codePage = static_cast<uint16_t>(value);
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string fileVersion, productVersion, translation, output;
    std::vector<std::pair<std::string, std::string>> strings;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "-h" || name == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc)
            return Fail("option " + name + " needs a value");
        const std::string value = argv[++i];
        if (name == "--file-version") {
            fileVersion = value;
        } else if (name == "--product-version") {
            productVersion = value;
        } else if (name == "--translation") {
            translation = value;
        } else if (name == "--string") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                return Fail("a string is KEY=VALUE, not '" + value + "'");
            strings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (name == "-o" || name == "--output") {
            output = value;
        } else {
            return Fail("unknown option " + name);
        }
    }

    FixedFileInfo info;
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    info.dwFileOS = VOS_UNKNOWN;
    info.dwFileType = VFT_APP;
    if (!ParseVersionNumber(fileVersion, info.dwFileVersionMS, info.dwFileVersionLS))
        return Fail("--file-version must be A.B.C.D, each 0 to 65535");
    if (!ParseVersionNumber(productVersion, info.dwProductVersionMS, info.dwProductVersionLS))
        return Fail("--product-version must be A.B.C.D, each 0 to 65535");
    uint16_t language = 0, codePage = 0;
    if (!ParseTranslation(translation, language, codePage))
        return Fail("--translation must be eight hexadecimal digits");
    if (output.empty())
        return Fail("-o FILE is required");

    VersionBlockSpec spec;
    spec.fixedInfo = info;
    for (const auto& [key, text] : strings)
        spec.entries.push_back(VersionStringEntry(language, codePage, key, text));
    const std::array<uint16_t, 2> pair = {language, codePage};
    spec.entries.push_back(VersionTranslationEntry(std::span(&pair, 1)));

    std::vector<uint8_t> block;
    std::string error;
    if (!BuildVersionBlock(spec, block, error))
        return Fail(error);

    // Read back as the program will: every string under the translation.
    VersionBlockView view;
    const VersionBlockFault fault = ParseVersionBlock(block, view);
    if (fault != VersionBlockFault::None)
        return Fail(std::string("the block does not read back: ") + VersionBlockFaultText(fault));
    for (const auto& [key, text] : strings) {
        const auto value = QueryVersionValue(block, VersionStringPath(language, codePage, key));
        if (!value || std::string(value->begin(), value->end()) != text)
            return Fail("the string " + key + " does not read back");
    }

    if (!WriteWholeFile(output, block))
        return Fail("cannot write " + output);
    std::cout << output << ": version block, " << block.size() << " bytes\n";
    return 0;
}
