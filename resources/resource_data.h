#pragma once
// The program's own custom resources ("BINARY", "STRING", "CHM"), embedded in
// the executable at build time and reached by numeric id and type name.

#include <cstdint>
#include <span>

struct ResourceEntry {
    uint32_t id;
    const char* type;
    const uint8_t* begin;
    const uint8_t* end;
};

// Called once by the generated resource table of the program during static
// initialisation. Returns true.
bool RegisterResourceTable(std::span<const ResourceEntry> table);

// Finds resource `id` of `type` (type names compare without regard to case).
// Returns its read-only bytes, valid for the life of the process, or null when
// it is missing. A resource of 0 or 1 byte counts as missing: that is how the
// one-byte placeholders leave their slots empty. *size is written only on
// success and only when size is not null.
const uint8_t* LoadResourceData(uint32_t id, const char* type, uint32_t* size);

// The same lookup in a given table.
const uint8_t* LoadResourceDataFrom(std::span<const ResourceEntry> table, uint32_t id, const char* type,
                                    uint32_t* size);
