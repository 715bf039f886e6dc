/*
 * Keeps the registered resource table and finds a resource in it by id and case-insensitive type
 * name, scanning entries in order.
 */
#include "resources/resource_data.h"

#include <strings.h>

namespace {

// A function-local static, so it exists before RegisterResourceTable writes it during another
// file's static initialisation.
std::span<const ResourceEntry>& ProgramTable()
{
    static std::span<const ResourceEntry> table;
    return table;
}

}  // namespace

bool RegisterResourceTable(std::span<const ResourceEntry> table)
{
    ProgramTable() = table;
    return true;
}

const uint8_t* LoadResourceDataFrom(std::span<const ResourceEntry> table, uint32_t id, const char* type,
                                    uint32_t* size)
{
    if (type == nullptr)
        return nullptr;
    for (const ResourceEntry& entry : table) {
        if (entry.id != id || strcasecmp(entry.type, type) != 0)
            continue;
        const auto bytes = static_cast<uint64_t>(entry.end - entry.begin);
        // The first entry with the id and type decides: if it is too small or too large, the
        // result is null without looking further.
        if (bytes <= 1 || bytes > UINT32_MAX)
            return nullptr;
        if (size)
            *size = static_cast<uint32_t>(bytes);
        return entry.begin;
    }
    return nullptr;
}

const uint8_t* LoadResourceData(uint32_t id, const char* type, uint32_t* size)
{
    return LoadResourceDataFrom(ProgramTable(), id, type, size);
}
