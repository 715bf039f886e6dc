// Arbitrary bytes as an image package, through both loads: as a resource and
// with the file rules from an exactly sized heap buffer (so that any read
// outside the package is caught), and as a file read into memory. A valid
// package must address only its own bytes, and the file rules must come to
// the same verdict on the buffer and on the file.
#include "packages/bin_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

uint64_t g_sink = 0;

void CheckLoaded(const CBinFile& file, uint32_t size)
{
    if (file.m_units.size() != file.m_extents.size())
        std::abort();
    for (size_t i = 0; i < file.m_extents.size(); ++i) {
        const UnitExtent& e = file.m_extents[i];
        if (e.nLength != file.m_units[i].dwDataLength || uint64_t{e.nOffset} + e.nLength > size)
            std::abort();
    }
    if (!file.m_bValid) {
        if (file.m_nType != IMAGE_UNKNOWN || !file.GetVersionText().empty())
            std::abort();
        return;
    }
    if (file.m_extents.empty() || file.m_nType < IMAGE_BOOT || file.m_nType > IMAGE_DASHBOARD ||
        file.m_nFault != PackageFault::None)
        std::abort();
    // Touch every data byte as the engine would send it.
    for (const UnitExtent& e : file.m_extents) {
        for (uint32_t k = 0; k < e.nLength; k += 512)
            g_sink += file.m_pData[e.nOffset + k];
        if (e.nLength)
            g_sink += file.m_pData[e.nOffset + e.nLength - 1];
    }
    g_sink += file.GetVersionText().size();
}

struct FileTarget;
void RemoveLink();

struct FileTarget {
    int fd = -1;
    std::string plainPath;  // /proc/self/fd/N
    std::string kwdaPath;   // a link named .../KWDA.bin to it, for the dashboard rule
    std::string dir;
};

const FileTarget& Target()
{
    // Never destroyed, so the exit handler can still read it.
    static const FileTarget* target = [] {
        auto* t = new FileTarget;
        t->fd = memfd_create("kyx-package-fuzz", MFD_CLOEXEC);
        if (t->fd < 0)
            std::abort();
        t->plainPath = "/proc/self/fd/" + std::to_string(t->fd);
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kyx-package-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            std::abort();
        t->kwdaPath = dir + "/KWDA.bin";
        if (symlink(t->plainPath.c_str(), t->kwdaPath.c_str()) != 0)
            std::abort();
        t->dir = dir;
        std::atexit(RemoveLink);
        return t;
    }();
    return *target;
}

void RemoveLink()
{
    unlink(Target().kwdaPath.c_str());
    rmdir(Target().dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const auto length = static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);

    CBinFile resource;
    resource.LoadFromMemory(144, copy.get(), length);
    CheckLoaded(resource, length);

    CBinFile fileRules;  // id 0: every file test, then refused for its id
    fileRules.LoadFromMemory(0, copy.get(), length);
    CheckLoaded(fileRules, length);
    if (fileRules.m_bValid)
        std::abort();

    const FileTarget& target = Target();
    if (ftruncate(target.fd, 0) != 0 || (size && pwrite(target.fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    CBinFile file;
    file.m_strPath = (size % 2) ? target.kwdaPath : target.plainPath;
    file.Load();
    CheckLoaded(file, file.GetSize());

    // Same bytes, same rules: the same units, and the same first failure
    // (the buffer is refused for its id where the file is typed; an empty
    // file is too short where the buffer counts as missing).
    if (size > 1) {
        if (file.m_units.size() != fileRules.m_units.size())
            std::abort();
        if (fileRules.m_nFault == PackageFault::ResourceId) {
            if (file.m_nFault != PackageFault::None && file.m_nFault != PackageFault::UnknownType)
                std::abort();
        } else if (file.m_nFault != fileRules.m_nFault) {
            std::abort();
        }
    }
    return 0;
}
