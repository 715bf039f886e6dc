// mkversionblock: writes the program's version block (resources/version_block.h)
// at build time; the build places it in the ELF section ".kyxversion".
//
//   mkversionblock --file-version A.B.C.D --product-version A.B.C.D
//                  --translation LLLLCCCC [--string KEY=VALUE ...] -o FILE
// (--help says more.)
// The strings go into the one string table of the translation; the block is
// read back with the program's own parser before it is written.
#include "common/command_line.h"
#include "common/number_text.h"
#include "common/replace_file.h"
#include "resources/version_block.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Reports every failure of the tool in one form on standard error and returns exit status 2, so
// argument errors, bad version numbers, build failures, read-back failures and write failures all
// end the same way.
int Fail(const std::string& message)
{
    std::cerr << "mkversionblock: " << message << " (see mkversionblock --help)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app("Writes the program's version block: the fixed file information and one string table, "
                 "read back with the program's own parser before it is written.",
                 "mkversionblock");
    // A single-valued option given twice keeps its last value; for example, with two
    // --file-version options the second wins. The --string option overrides this with TakeAll so
    // that every occurrence is kept.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string fileVersion, productVersion, output;
    // Filled from the eight hexadecimal digits of --translation, two digits per byte.
    std::array<uint8_t, 4> translation{};
    std::vector<std::pair<std::string, std::string>> strings;
    app.add_option("--file-version", fileVersion, "the file version, each number 0 to 65535")
        ->required()
        ->type_name("A.B.C.D");
    app.add_option("--product-version", productVersion, "the product version, each number 0 to 65535")
        ->required()
        ->type_name("A.B.C.D");
    AddHexBytesOption(app, "--translation", translation,
                      "language and code page, four hexadecimal digits each (e.g. 040904b0)", "LLLLCCCC")
        ->required();
    app.add_option_function<std::vector<std::string>>(
           "--string",
           [&](const std::vector<std::string>& texts) {
               for (const std::string& text : texts) {
                   const size_t equals = text.find('=');
                   // Splits at the first '=', so the value may itself contain '=': "A=b=c" gives
                   // key "A" and value "b=c", and "KEY=" gives an empty value. The validator below
                   // has already made sure an '=' is present.
                   strings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
               }
           },
           "a string of the table (repeatable)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // An empty return accepts the text. A text with no '=' or with an empty key, such
                // as "=x", is refused with the message.
                const size_t equals = text.find('=');
                return equals == std::string::npos || equals == 0 ? "a string is KEY=VALUE, not '" + text + "'"
                                                                  : std::string();
            },
            ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("KEY=VALUE");
    app.add_option("-o,--output", output, "where to write the block")->required()->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return Fail(e.what());
    }
    // The bytes are read big-endian, two per number: 040904b0 gives the bytes 04 09 04 b0, so the
    // language is 0x0409 and the code page is 0x04b0.
    const auto language = static_cast<uint16_t>(translation[0] << 8 | translation[1]);
    const auto codePage = static_cast<uint16_t>(translation[2] << 8 | translation[3]);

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

    VersionBlockSpec spec;
    spec.fixedInfo = info;
    for (const auto& [key, text] : strings)
        spec.entries.push_back(VersionStringEntry(language, codePage, key, text));
    const std::array<uint16_t, 2> pair = {language, codePage};
    // The block lists exactly one translation, the same language and code page that every string
    // entry above was filed under.
    spec.entries.push_back(VersionTranslationEntry(std::span(&pair, 1)));

    std::vector<uint8_t> block;
    std::string error;
    if (!BuildVersionBlock(spec, block, error))
        return Fail(error);

    // Read back as the program will: every string under the translation.
    VersionBlockView view;
    // The block is checked before anything is written, so no file is produced for a block that the
    // program's own parser refuses.
    const VersionBlockFault fault = ParseVersionBlock(block, view);
    if (fault != VersionBlockFault::None)
        return Fail(std::string("the block does not read back: ") + VersionBlockFaultText(fault));
    // Each string is looked up by its path under the translation and compared byte for byte with
    // the text given on the command line.
    for (const auto& [key, text] : strings) {
        const auto value = QueryVersionValue(block, VersionStringPath(language, codePage, key));
        if (!value || std::string(value->begin(), value->end()) != text)
            return Fail("the string " + key + " does not read back");
    }

    // The file is written with mode 0644 only after every check above has passed; if the write
    // fails, its error text is reported.
    if (!ReplaceFile(output, block, 0644, nullptr, &error))
        return Fail(error);
    std::cout << output << ": version block, " << block.size() << " bytes\n";
    return 0;
}
