// Arbitrary bytes as a version block and as an ELF file that holds one, from
// exactly sized heap buffers (so that any read outside them is caught). A
// block that parses must address only its own bytes, every entry must be
// found again by its key, and a section that the ELF reader returns must lie
// within the file and be no larger than asked.
#include "resources/elf_section.h"
#include "resources/version_block.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool Within(std::span<const uint8_t> inner, std::span<const uint8_t> outer)
{
    return inner.empty() ||
           (inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size());
}

void CheckBlock(std::span<const uint8_t> block)
{
    VersionBlockView view;
    const VersionBlockFault fault = ParseVersionBlock(block, view);
    if (fault != VersionBlockFault::None) {
        if (view.fixedInfo || !view.entries.empty() || QueryVersionValue(block, "\\"))
            std::abort();
        return;
    }
    if (view.fixedInfo && !Within(view.fixedInfoBytes, block))
        std::abort();
    for (const VersionEntry& entry : view.entries) {
        const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(entry.key.data()), entry.key.size());
        if (entry.key.empty() || !Within(key, block) || !Within(entry.value, block))
            std::abort();
        // The first entry of that key (ASCII case aside) answers the query;
        // the root path always names the fixed info, never an entry that a
        // hostile block calls "\" (kept as corpus/version_block_fuzz/entry_named_root).
        const auto value = QueryVersionValue(block, entry.key);
        if (entry.key == VERSION_ROOT_PATH) {
            if (value.has_value() != view.fixedInfo.has_value())
                std::abort();
            continue;
        }
        if (!value || !Within(*value, block))
            std::abort();
    }
    (void)QueryVersionValue(block, VersionStringPath(0x0409, 1200, "ProductVersion"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    const std::span<const uint8_t> bytes(copy.get(), size);

    CheckBlock(bytes);

    const CElfBufferBytes file(bytes);
    ElfSectionExtent extent;
    if (FindElfSection(file, VERSION_SECTION_NAME, extent) == ElfSectionFault::None &&
        (extent.size > size || extent.offset > size - extent.size))
        std::abort();
    std::vector<uint8_t> section;
    const ElfSectionFault fault = ReadElfSection(file, VERSION_SECTION_NAME, 4096, section);
    if (fault == ElfSectionFault::None) {
        if (section.size() > 4096)
            std::abort();
        // An exact copy again, so that the block parser reads nothing beyond.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[section.size() ? section.size() : 1]);
        if (!section.empty())
            std::memcpy(exact.get(), section.data(), section.size());
        CheckBlock(std::span<const uint8_t>(exact.get(), section.size()));
    } else if (!section.empty()) {
        std::abort();
    }
    return 0;
}
