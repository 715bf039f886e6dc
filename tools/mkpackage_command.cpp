/*
 * Implements the mkpackage tool: CLI11 parses the "build router", "build wireless" and "info"
 * subcommands into BuildOptions or a path, and Command carries out the request. Build turns the
 * options into a PackageSpec, with a single HDR0 unit for router or one unit per --unit or
 * --seeded-unit for wireless. BuildPackage serializes the spec, and ReplaceFile keeps the new file
 * only when CheckWithReader, loading it through the program's CBinFile reader, finds it valid and
 * of the requested type. Info loads a file with the same reader, prints what the reader accepted
 * and refused, and stats the file separately to get its real size and any read error. Results map
 * to MKPACKAGE_OK, MKPACKAGE_INVALID or MKPACKAGE_FAILED.
 */
#include "tools/mkpackage_command.h"

#include "common/byte_order.h"
#include "common/command_line.h"
#include "common/number_text.h"
#include "common/read_file.h"
#include "common/replace_file.h"
#include "packages/bin_file.h"
#include "packages/package_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

namespace {

// The attribute makes the compiler check each call's arguments against its format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass runs on a copy with no buffer and only measures, because a va_list cannot be
    // reused after vsnprintf has consumed it. For "%u" with 4096, needed is 4: the string grows to
    // 5 for the NUL and is then cut back to 4. A needed value of 0 or an encoding error yields an
    // empty string.
    const int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    return text;
}

// The parsed command line. dataLength, totalSize and fileKind are optional so that "not given" can
// be told apart from 0. The unlock code defaults to all zeros and the seed to 1.
struct BuildOptions {
    std::string module;  // "router" or "wireless"
    ImageType type = IMAGE_UNKNOWN;
    std::string output;
    std::string version;
    uint32_t blockSize = DEFAULT_BLOCK_SIZE;
    uint64_t seed = 1;
    std::string payload;
    std::optional<uint32_t> dataLength;
    std::optional<uint32_t> totalSize;
    struct Unit {
        std::string text;  // ADDRESS:FILE, or ADDRESS:N when seeded
        bool seeded = false;
    };
    std::vector<Unit> units;  // in the order of the command line
    std::array<uint8_t, 8> unlock{};
    std::optional<uint32_t> fileKind;
};

class Command {
public:
    Command(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

    // Returns MKPACKAGE_FAILED so a caller can write "return Error(...)"; the bool helpers discard
    // that value and return false.
    int Error(const std::string& message)
    {
        m_err << "mkpackage: " << message << "\n";
        return MKPACKAGE_FAILED;
    }

    int Build(const BuildOptions& o);
    int Info(const std::string& path);

private:
    int BuildRouter(const BuildOptions& o, PackageSpec& spec);
    int BuildWireless(const BuildOptions& o, PackageSpec& spec);
    bool CheckWithReader(const std::string& path, ImageType type);
    bool ParseUnitArgument(const std::string& text, bool seeded, uint64_t seed, uint32_t blockSize, UnitSpec& unit);

    std::ostream& m_out;
    std::ostream& m_err;
};

int Command::Build(const BuildOptions& o)
{
    // The field holds 84 bytes; the writer keeps room for the closing NUL.
    if (o.version.size() >= PACKAGE_VERSION_SIZE)
        return Error("the version text holds at most 83 bytes");

    PackageSpec spec;
    spec.strVersion = o.version;
    // Any module other than "router" is built as wireless.
    const int status = o.module == "router" ? BuildRouter(o, spec) : BuildWireless(o, spec);
    if (status != MKPACKAGE_OK)
        return status;

    std::vector<uint8_t> bytes;
    std::string error;
    if (!BuildPackage(spec, bytes, error))
        return Error(error);
    // The package is replaced only when the reader takes the new one.
    const auto check = [&](const std::string& written) { return CheckWithReader(written, o.type); };
    if (!ReplaceFile(o.output, bytes, 0644, check, &error))
        return Error(error);
    // Printed only after the reader has accepted the replacement.
    m_out << o.output << Format(": %s package, %zu bytes\n", ImageTypeName(o.type), bytes.size());
    return MKPACKAGE_OK;
}

// The package as the program will see it: read back by the program's own
// reader, which must find it valid and of the type asked for.
bool Command::CheckWithReader(const std::string& path, ImageType type)
{
    // Loaded by its full path, as the program loads packages (a folder name
    // counts for the "KWDA" rule).
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    CBinFile file;
    file.m_bValid = 0;
    // If absolute() fails, ec is set and the path as given is loaded instead.
    file.m_strPath = ec ? path : full.string();
    file.m_nResId = 0;
    if (!file.Load()) {
        Error(std::string("the package reader refuses the package: ") + PackageFaultText(file.m_nFault));
        return false;
    }
    if (file.m_nType != type) {
        Error(Format("the package reader takes the package for %s, not %s", ImageTypeName(file.m_nType),
                     ImageTypeName(type)));
        return false;
    }
    return true;
}

int Command::BuildRouter(const BuildOptions& o, PackageSpec& spec)
{
    if (RouterKindBits(o.type) > 2)
        return Error("a router package is boot, app or customization");
    // Counts the data sources given; exactly one is allowed. The option excludes already stop two
    // sources at parse time, so this mainly catches a command with none.
    const int sources = (o.payload.empty() ? 0 : 1) + (o.dataLength ? 1 : 0) + (o.totalSize ? 1 : 0);
    if (sources != 1)
        return Error("give one of --payload, --data-length and --total-size");
    const auto blockSize = static_cast<uint32_t>(o.blockSize);

    UnitSpec unit;
    unit.dwMagic = UNIT_MAGIC_ROUTER;
    unit.dwBlockSize = blockSize;
    if (!o.payload.empty()) {
        std::string why;
        // The whole file becomes the unit's data, up to UINT32_MAX bytes.
        if (!ReadRegularFile(o.payload, UINT32_MAX, unit.data, &why))
            return Error("cannot read " + o.payload + ": " + why);
        if (unit.data.size() < ROUTER_KIND_MIN_DATA)
            return Error("a router image holds at least 16 bytes");
        // The image's own header says what it is; the tool only checks it.
        const ImageType found = RouterTypeFromKindWord(ReadLe32(unit.data.data() + ROUTER_KIND_WORD_OFFSET));
        // The kind word is little-endian; a payload whose kind bits name another type is refused
        // rather than rewritten.
        if (found != o.type)
            return Error(Format("the kind bits of %s say %s, not %s", o.payload.c_str(), ImageTypeName(found),
                                ImageTypeName(o.type)));
    } else {
        uint32_t length = 0;
        if (o.totalSize) {
            // --total-size is turned back into a data length for the given block size, and a total
            // that no one-unit package can reach exactly is refused.
            if (!DataLengthForPackageSize(*o.totalSize, blockSize, length))
                return Error(Format("no one-unit package is exactly %u bytes long with blocks of %u bytes",
                                    *o.totalSize, blockSize));
        } else {
            length = *o.dataLength;
        }
        // This catches a --total-size that gives fewer than 16 bytes; --data-length already has 16
        // as its option minimum.
        if (length < ROUTER_KIND_MIN_DATA)
            return Error("a router image holds at least 16 bytes");
        unit.data = MakeSeededData(length, o.seed);
        // Generated data has its kind bits written so the reader will see o.type.
        SetRouterKind(unit.data, o.type);
    }
    spec.dwFileKind = FILE_KIND_ROUTER;
    spec.units.push_back(std::move(unit));
    return MKPACKAGE_OK;
}

bool Command::ParseUnitArgument(const std::string& text, bool seeded, uint64_t seed, uint32_t blockSize,
                                UnitSpec& unit)
{
    // The text is split at the first colon, so the FILE part may itself contain colons. Text with
    // no colon, or with a bad or out-of-range address, gets the same error.
    const size_t colon = text.find(':');
    const auto address = colon == std::string::npos ? std::nullopt : ParseNumber(text.substr(0, colon), UINT32_MAX);
    if (!address) {
        Error("a unit is ADDRESS:" + std::string(seeded ? "LENGTH" : "FILE") + ", not '" + text + "'");
        return false;
    }
    const std::string rest = text.substr(colon + 1);
    unit.dwMagic = UNIT_MAGIC_WIRELESS;
    unit.dwLoadAddress = static_cast<uint32_t>(*address);
    unit.dwBlockSize = blockSize;
    if (seeded) {
        const auto length = ParseNumber(rest, UINT32_MAX);
        if (!length) {
            Error("bad unit length '" + rest + "'");
            return false;
        }
        // Adding the address to the seed gives units at different addresses different data; for
        // example, seed 1 at address 0x1000 uses seed 0x1001.
        unit.data = MakeSeededData(static_cast<uint32_t>(*length), seed + *address);
    } else if (std::string why; !ReadRegularFile(rest, UINT32_MAX, unit.data, &why)) {
        Error("cannot read " + rest + ": " + why);
        return false;
    }
    // Catches a seeded length of 0 as well as an empty file.
    if (unit.data.empty()) {
        Error("a unit of a package file must hold data");
        return false;
    }
    return true;
}

int Command::BuildWireless(const BuildOptions& o, PackageSpec& spec)
{
    if (o.type != IMAGE_FIRMWARE && o.type != IMAGE_DASHBOARD)
        return Error("a wireless package is firmware or dashboard");
    if (o.units.empty())
        return Error("a wireless package needs --unit or --seeded-unit");
    const auto blockSize = static_cast<uint32_t>(o.blockSize);
    // Units are built in command-line order; the first bad unit stops the build, and its error has
    // already been printed.
    for (const BuildOptions::Unit& given : o.units) {
        UnitSpec unit;
        if (!ParseUnitArgument(given.text, given.seeded, o.seed, blockSize, unit))
            return MKPACKAGE_FAILED;
        spec.units.push_back(std::move(unit));
    }
    // Only unit 0 carries the unlock code; front() is safe because an empty unit list was refused
    // above.
    spec.units.front().abUnlockCode = o.unlock;
    spec.dwFileKind = o.fileKind ? *o.fileKind : (o.type == IMAGE_FIRMWARE ? FILE_KIND_FIRMWARE : FILE_KIND_DASHBOARD);
    return MKPACKAGE_OK;
}

std::string MagicText(uint32_t magic)
{
    if (magic == UNIT_MAGIC_ROUTER)
        return "HDR0 (router)";
    if (magic == UNIT_MAGIC_WIRELESS)
        return "0xA55AAA55 (wireless)";
    return Format("0x%08X (unknown)", magic);
}

std::string UnitLine(uint32_t index, const UnitHeader& h)
{
    std::string line = Format("  unit %u: magic %s, load address 0x%08X, length %u, block size %u", index,
                              MagicText(h.dwMagic).c_str(), h.dwLoadAddress, h.dwDataLength, h.dwBlockSize);
    // The unlock code is shown only for unit 0 of a wireless package, two hex digits per byte,
    // matching where BuildWireless stores it.
    if (index == 0 && h.dwMagic == UNIT_MAGIC_WIRELESS) {
        line += ", unlock code ";
        for (uint8_t b : h.abUnlockCode)
            line += Format("%02X", b);
    }
    return line;
}

int Command::Info(const std::string& path)
{
    // The program loads packages by their full path, so the tool does too
    // (a folder name counts for the "KWDA" rule).
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    CBinFile file;
    file.m_bValid = 0;
    file.m_strPath = ec ? path : full.string();
    file.m_nResId = 0;
    const bool valid = file.Load();
    // The reader keeps only the bytes it read, which for a refused file may
    // be its first few: the file's own size and why it cannot be read come
    // from the file.
    struct stat st {};
    std::string why;
    // The file is opened only to get its size from stat and a reason when it cannot be read; the
    // descriptor is closed at once.
    const int fd = OpenRegularFile(file.m_strPath, &st, &why);
    if (fd >= 0)
        ::close(fd);

    m_out << "package: " << path << "\n";
    m_out << "valid: " << (valid ? "yes" : "no") << "\n";
    // A file that cannot be read is an error of its own, not a verdict on a
    // package (also when the reader refused its path before opening it).
    const bool unreadable = !valid && (fd < 0 || file.m_nFault == PackageFault::OpenFailed ||
                                       file.m_nFault == PackageFault::ReadFailed ||
                                       file.m_nFault == PackageFault::SizeChanged);
    if (!valid)
        m_out << "first failing test: " << DescribeLoadFault(file) << "\n";
    m_out << Format("type: %s (%d)\n", ImageTypeName(file.m_nType), static_cast<int>(file.m_nType));
    m_out << "version: \"" << file.GetVersionText() << "\"\n";
    // The file kind is the first little-endian word, printed only when the reader holds at least a
    // whole file header.
    if (file.m_pData != nullptr && file.GetSize() >= BIN_FILE_HEADER_SIZE)
        m_out << Format("file kind: %u\n", ReadLe32(file.m_pData));
    // A valid package shows the reader's size. A refused one shows the size on disk, with a note
    // when the reader read fewer bytes than that.
    if (valid) {
        m_out << Format("size: %u bytes\n", file.GetSize());
    } else if (fd >= 0) {
        const auto size = static_cast<unsigned long long>(st.st_size);
        m_out << Format("size: %llu bytes", size);
        if (file.GetSize() == 0 && size > 0)
            m_out << " (the reader read none of it)";
        else if (file.GetSize() < size)
            m_out << Format(" (the reader stopped after the first %u)", file.GetSize());
        m_out << "\n";
    }

    // The units the reader accepted; every block CRC of those was verified.
    m_out << Format("units accepted: %zu\n", file.m_units.size());
    // m_extents is indexed in parallel with m_units and gives where each unit's data starts.
    for (size_t i = 0; i < file.m_units.size(); ++i) {
        const UnitHeader& h = file.m_units[i];
        m_out << UnitLine(static_cast<uint32_t>(i), h)
              << Format(", data at offset %u, %llu block CRCs ok\n", file.m_extents[i].nOffset,
                        static_cast<unsigned long long>(UnitBlockCount(h.dwDataLength, h.dwBlockSize)));
    }
    // The unit the reader refused, when its header lies within the package.
    if (!valid && file.m_nFault > PackageFault::HeaderPastEnd && file.m_nFault <= PackageFault::BlockCrc) {
        const UnitHeader h = ReadUnitHeader(
            std::span<const uint8_t, UNIT_HEADER_SIZE>(file.m_pData + file.m_nFaultOffset, UNIT_HEADER_SIZE));
        m_out << UnitLine(file.m_nFaultUnit, h) << ", refused: " << PackageFaultText(file.m_nFault);
        if (file.m_nFault == PackageFault::BlockCrc)
            m_out << Format(" (block %llu; the blocks before it are ok)",
                            static_cast<unsigned long long>(file.m_nFaultBlock));
        m_out << "\n";
    }
    // A read failure takes precedence over the verdict and returns MKPACKAGE_FAILED rather than
    // MKPACKAGE_INVALID.
    if (unreadable) {
        Error("cannot read " + path + ": " + (fd < 0 ? why : PackageFaultText(file.m_nFault)));
        return MKPACKAGE_FAILED;
    }
    return valid ? MKPACKAGE_OK : MKPACKAGE_INVALID;
}

}  // namespace

int RunMkpackage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CLI::App app("Makes image packages and shows what the package reader sees in one.\n"
                 "Numbers are decimal (0100 is one hundred), or hexadecimal after 0x.",
                 "mkpackage");
    // A repeated option keeps its last value, except --unit and --seeded-unit below, which keep
    // every value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.require_subcommand(1);

    CLI::App* build = app.add_subcommand(
        "build", "Make a package. It is read back with the program's reader and kept only when that finds it "
                 "valid and of the type asked for.");
    build->require_subcommand(1);
    BuildOptions o;
    CLI::App* router = build->add_subcommand("router", "A router package: one unit, file kind 2, magic HDR0.");
    CLI::App* wireless = build->add_subcommand(
        "wireless", "A wireless package: units with magic 0xA55AAA55, in the order given; unit 0 carries the "
                    "unlock code.");
    const std::map<std::string, ImageType> types = {{"boot", IMAGE_BOOT},
                                                    {"app", IMAGE_APP},
                                                    {"customization", IMAGE_CUSTOMIZATION},
                                                    {"firmware", IMAGE_FIRMWARE},
                                                    {"dashboard", IMAGE_DASHBOARD}};
    std::string typeName;
    // Both modules bind their shared options to the same variables; only one module can be parsed,
    // so their values never mix.
    for (CLI::App* module : {router, wireless}) {
        const std::vector<std::string> names =
            module == router ? std::vector<std::string>{"boot", "app", "customization"}
                             : std::vector<std::string>{"firmware", "dashboard"};
        // Each module accepts only its own type names, which is why types.at below cannot throw.
        module->add_option("--type", typeName, "the image type")->required()->check(CLI::IsMember(names));
        module->add_option("-o,--output", o.output, "where to write the package")->required()->type_name("FILE");
        module->add_option("--version", o.version, "version text, at most 83 bytes (default: none)")
            ->type_name("TEXT");
        AddNumberOption(*module, "--block-size", o.blockSize, 1, UINT32_MAX,
                        "data bytes per block CRC (default 4096)");
        AddNumberOption(*module, "--seed", o.seed, 0, UINT64_MAX, "seed of generated data (default 1)");
    }
    CLI::Option* payload = router->add_option("--payload", o.payload,
                                              "image data from a file; its kind bits (bits 1 and 2 of its word at "
                                              "offset 12) must match --type")
                               ->type_name("FILE");
    // --data-length has a minimum of 16, the smallest router image; --total-size is checked
    // against that limit only after conversion in BuildRouter.
    CLI::Option* dataLength = AddNumberOption(*router, "--data-length", o.dataLength, 16, UINT32_MAX,
                                              "generated image data of N bytes");
    CLI::Option* totalSize = AddNumberOption(*router, "--total-size", o.totalSize, 0, UINT32_MAX,
                                             "generated image data sized so that the package is N bytes");
    // These excludes make CLI11 reject two data sources; BuildRouter still refuses a command that
    // gives none.
    payload->excludes(dataLength)->excludes(totalSize);
    dataLength->excludes(totalSize);
    CLI::Option* unit = wireless->add_option("--unit", "a unit loaded at ADDRESS with data from FILE (repeatable)")
                            ->type_name("ADDRESS:FILE")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* seededUnit =
        wireless->add_option("--seeded-unit", "a unit loaded at ADDRESS with N generated bytes (repeatable)")
            ->type_name("ADDRESS:N")
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddHexBytesOption(*wireless, "--unlock", o.unlock, "the unlock code of unit 0, 16 hex digits (default zeros)");
    AddNumberOption(*wireless, "--file-kind", o.fileKind, 0, UINT32_MAX,
                    "file kind instead of the type's (1 firmware, 3 dashboard; 0 leaves the type to the unit "
                    "count and the path)");

    std::string infoPath;
    CLI::App* info = app.add_subcommand(
        "info", "Print validity, the first failing test, type, version and units of a package.");
    info->add_option("FILE", infoPath, "the package")->required();
    // After the subcommands, which would inherit it.
    app.footer("Exit status: 0 built, or the package is valid; 1 (info) the package is not valid;\n"
               "2 bad arguments, a file that cannot be read or written, or (build) a package that\n"
               "the reader does not accept as the type asked for.");

    Command command(out, err);
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // A subcommand's help, or at the top the help of every command.
        out << app.help();
        // When help is asked for at the top, with no subcommand parsed, the help of the three leaf
        // commands is printed after the main help.
        if (app.get_subcommands().empty())
            for (const auto& [prefix, sub] : {std::pair("mkpackage build", router),
                                                  std::pair("mkpackage build", wireless), std::pair("mkpackage", info)})
                out << "\n" << sub->help(prefix);
        return MKPACKAGE_OK;
    } catch (const CLI::ParseError& e) {
        // Covers every other parse failure, such as a missing required option, a value outside its
        // range or a missing subcommand.
        command.Error(std::string(e.what()) + " (see mkpackage --help)");
        return MKPACKAGE_FAILED;
    }
    if (info->parsed())
        return command.Info(infoPath);
    o.module = router->parsed() ? "router" : "wireless";
    o.type = types.at(typeName);
    // --unit and --seeded-unit values are merged in the order they appeared, and each value is
    // marked seeded by the option that gave it.
    for (const auto& [option, text] : InCommandLineOrder(*wireless, {unit, seededUnit}))
        o.units.push_back({text, option == seededUnit});
    return command.Build(o);
}
