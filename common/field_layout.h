#pragma once
// The generic half of a fixed binary record declared once as a field list.
// A layout is a template function that calls U16/U32(offset, field) and
// Bytes(offset, array) on a visitor; the record may be const, so one list
// serves reading, writing and the compile-time size checks. The visitors
// here read and write little-endian fields; a caller hands them memory that
// it has already checked holds the whole record.

#include "common/byte_order.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace field_layout {

// Walks a layout at compile time: every field must start where the previous
// one ended; the result is the end of the last field, or 0 on a gap or overlap.
struct ExtentCheck {
    uint32_t end = 0;
    bool ok = true;
    constexpr void Field(uint32_t offset, uint32_t size)
    {
        ok = ok && offset == end;
        end = offset + size;
    }
    constexpr void U16(uint32_t offset, const uint16_t&) { Field(offset, 2); }
    constexpr void U32(uint32_t offset, const uint32_t&) { Field(offset, 4); }
    template <size_t N>
    constexpr void Bytes(uint32_t offset, const std::array<uint8_t, N>&)
    {
        Field(offset, static_cast<uint32_t>(N));
    }
};

// The size a layout covers, for a static_assert against the record's size.
template <class Record, class Layout>
constexpr uint32_t LayoutSize(Layout layout)
{
    const Record r{};
    ExtentCheck check;
    layout(r, check);
    return check.ok ? check.end : 0;
}

// Fills a record from the bytes at p.
struct LeReader {
    const uint8_t* p;
    void U16(uint32_t offset, uint16_t& field) const { field = ReadLe16(p + offset); }
    void U32(uint32_t offset, uint32_t& field) const { field = ReadLe32(p + offset); }
    template <size_t N>
    void Bytes(uint32_t offset, std::array<uint8_t, N>& field) const
    {
        std::copy_n(p + offset, N, field.begin());
    }
};

// Writes a record to the bytes at p.
struct LeWriter {
    uint8_t* p;
    void U16(uint32_t offset, const uint16_t& field) const { WriteLe16(p + offset, field); }
    void U32(uint32_t offset, const uint32_t& field) const { WriteLe32(p + offset, field); }
    template <size_t N>
    void Bytes(uint32_t offset, const std::array<uint8_t, N>& field) const
    {
        std::copy_n(field.begin(), N, p + offset);
    }
};

}  // namespace field_layout
