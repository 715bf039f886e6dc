#include "resources/module_version.h"

#include "common/byte_order.h"
#include "resources/elf_section.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The running program's own file, also after the file at its path was
// replaced: the bytes read are those of the program that runs.
constexpr const char* kProgramFile = "/proc/self/exe";

// Where the program's file lies, for matching it by name.
std::string ProgramPath()
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink(kProgramFile, buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string_view BaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct ModuleSearch {
    std::string_view name;
    std::string programPath;
    std::string found;
};

// A name with a '/' is a full path and must equal the module's; any other
// name is compared with the module file's own name.
int MatchModule(dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<ModuleSearch*>(data);
    // The program itself is listed with an empty name.
    const bool isProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    const std::string_view path = isProgram ? std::string_view(search->programPath) : std::string_view(info->dlpi_name);
    if (path.empty())
        return 0;
    const bool isPath = search->name.find('/') != std::string_view::npos;
    if ((isPath && path == search->name) || (!isPath && BaseName(path) == search->name)) {
        search->found = isProgram ? std::string(kProgramFile) : std::string(path);
        return 1;
    }
    return 0;
}

}  // namespace

std::string FindLoadedModuleFile(const char* moduleName)
{
    if (moduleName == nullptr)
        return kProgramFile;
    if (moduleName[0] == '\0')
        return {};
    ModuleSearch search{moduleName, ProgramPath(), {}};
    dl_iterate_phdr(MatchModule, &search);
    return search.found;
}

bool CModuleVersion::ReadVersionInfo(const char* moduleName)
{
    // A module that is not loaded leaves the same state as one without a block.
    Reset();

    const std::string path = FindLoadedModuleFile(moduleName);
    if (path.empty())
        return false;
    return ReadVersionInfoFromFile(path);
}

void CModuleVersion::Reset()
{
    m_wLanguage = VERSION_DEFAULT_LANGUAGE;
    m_wCodePage = VERSION_DEFAULT_CODE_PAGE;
    static_cast<FixedFileInfo&>(*this) = FixedFileInfo{};
    m_pBlock.reset();
    m_nBlockSize = 0;
}

bool CModuleVersion::ReadVersionInfoFromFile(const std::string& path)
{
    Reset();

    std::vector<uint8_t> bytes;
    if (ReadElfSectionFromFile(path, VERSION_SECTION_NAME, VERSION_BLOCK_MAX_SIZE, bytes) != ElfSectionFault::None ||
        bytes.empty())
        return false;
    m_pBlock = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_pBlock.get());
    m_nBlockSize = static_cast<uint32_t>(bytes.size());

    const std::span<const uint8_t> block(m_pBlock.get(), m_nBlockSize);
    VersionBlockView view;
    if (ParseVersionBlock(block, view) != VersionBlockFault::None || !view.fixedInfo)
        return false;
    static_cast<FixedFileInfo&>(*this) = *view.fixedInfo;

    // The first (language, code page) pair; a shorter table is ignored.
    const auto translation = QueryVersionValue(block, VERSION_TRANSLATION_PATH);
    if (translation && translation->size() >= 4) {
        m_wLanguage = ReadLe16(translation->data());
        m_wCodePage = ReadLe16(translation->data() + 2);
    }
    return dwSignature == VS_FFI_SIGNATURE;
}

std::string CModuleVersion::GetStringValue(const char* key) const
{
    if (!m_pBlock || key == nullptr)
        return {};
    const auto value =
        QueryVersionValue(std::span<const uint8_t>(m_pBlock.get(), m_nBlockSize),
                          VersionStringPath(m_wLanguage, m_wCodePage, key));
    if (!value || value->empty())
        return {};
    // A text ends at its first NUL, if it holds one.
    const auto* text = reinterpret_cast<const char*>(value->data());
    return std::string(text, strnlen(text, value->size()));
}
