#pragma once
// The one block loop of every transfer that sends data in blocks of a fixed
// largest size (the router's raw image blocks, the wireless module's
// DIAG_Write blocks): the blocks in order, each full but the last, none at
// all for no data.
//
//   for (const Chunk& chunk : CChunks(data, length, blockSize))
//       Send(chunk.pData, chunk.nLength);   // chunk.nNumber counts from 1

#include <cstddef>
#include <cstdint>
#include <iterator>

struct Chunk {
    uint32_t nNumber = 0;  // counted from 1
    uint32_t nOffset = 0;  // from the start of the data
    const uint8_t* pData = nullptr;
    uint32_t nLength = 0;  // 1 to the block size
};

class CChunks {
public:
    // `length` bytes at `data` in blocks of at most `blockSize` bytes. A block
    // size of 0 gives no blocks. The data must outlive the chunks. With no data
    // (null) the chunks carry numbers, offsets and lengths only: pData stays
    // null, since no address may be formed from a null pointer.
    CChunks(const uint8_t* data, uint32_t length, uint32_t blockSize)
        : m_pData(data), m_nLength(length), m_nBlockSize(blockSize)
    {
    }

    // ceil(length / blockSize), computed without overflow.
    uint32_t Count() const
    {
        if (m_nBlockSize == 0)
            return 0;
        return static_cast<uint32_t>((uint64_t{m_nLength} + m_nBlockSize - 1) / m_nBlockSize);
    }

    // Block `index` (0 to Count() - 1).
    Chunk operator[](uint32_t index) const
    {
        const uint64_t offset = uint64_t{index} * m_nBlockSize;
        const uint64_t left = m_nLength - offset;
        Chunk chunk;
        chunk.nNumber = index + 1;
        chunk.nOffset = static_cast<uint32_t>(offset);
        chunk.pData = m_pData != nullptr ? m_pData + offset : nullptr;
        chunk.nLength = static_cast<uint32_t>(left < m_nBlockSize ? left : m_nBlockSize);
        return chunk;
    }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Chunk;
        using difference_type = std::ptrdiff_t;
        using pointer = const Chunk*;
        using reference = Chunk;

        Iterator(const CChunks* chunks, uint32_t index) : m_pChunks(chunks), m_nIndex(index) {}
        Chunk operator*() const { return (*m_pChunks)[m_nIndex]; }
        Iterator& operator++()
        {
            ++m_nIndex;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_nIndex == other.m_nIndex; }
        bool operator!=(const Iterator& other) const { return m_nIndex != other.m_nIndex; }

    private:
        const CChunks* m_pChunks;
        uint32_t m_nIndex;
    };

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, Count()); }

private:
    const uint8_t* m_pData;
    uint32_t m_nLength;
    uint32_t m_nBlockSize;
};
