#pragma once
// CBinFile: one image package, read from a *.bin file into memory that the
// object owns, or taken where it lies among the program's embedded resources
// (read-only, never copied), verified unit by unit and typed. A file is read
// once into memory, and the copy that was verified is the copy that is sent: a
// file rewritten or truncated after the load changes nothing here. Its first
// bytes (the file header and unit 0's header) are checked against its size
// before the rest is read, and the rest is read as the units are verified, so
// a file that is no package is refused without being read whole. Users address
// unit data as m_pData + nOffset of its extent.

#include "packages/image_type.h"
#include "packages/package_layout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The first test a package failed, in the order the loads make them.
enum class PackageFault : uint8_t {
    None,
    PathRefused,      // shorter than 8 characters or a network path
    OpenFailed,       // missing, not a regular file, or not readable
    TooLarge,         // 4 GiB or more: beyond any 32-bit offset of the format
    ReadFailed,       // a read error, or no memory for the file's bytes
    SizeChanged,      // the file grew or shrank while it was read
    ResourceMissing,  // no such resource, or one of at most 1 byte
    TooShort,         // below 190 bytes
    HeaderPastEnd,    // a unit header runs past the end
    HeaderCrc,        // (file) a unit header CRC differs
    BlockSizeZero,
    DataLengthZero,   // (file)
    HeaderSize,       // dwHeaderSize is not 98 + 2N
    DataPastEnd,      // the CRC table or the data runs past the end
    BlockCrc,         // (file) a block CRC differs
    UnknownType,      // (file) the detected type is unknown
    ResourceId,       // (resource) the id is none of 144 to 148
};

// A short English text for a fault, as the package tool prints it.
const char* PackageFaultText(PackageFault fault);

class CBinFile;

// Why the last load of `file` failed: the fault's text and, for a fault of a
// unit, where it lies, as in "block CRC differs (unit 0 at offset 92, block 3)".
// The package tool shows it, and the Check logs it for a file it skips.
std::string DescribeLoadFault(const CBinFile& file);

class CBinFile {
public:
    CBinFile();
    ~CBinFile();
    CBinFile(const CBinFile&) = delete;
    CBinFile& operator=(const CBinFile&) = delete;

    // Loads the file named by m_strPath and returns m_bValid. Returns true at
    // once, without reading anything, while m_bValid is set: a caller that
    // reuses the object clears m_bValid, sets m_strPath and sets m_nResId to 0.
    bool Load();

    // Loads the "BINARY" resource `nResId`; its type comes from the id.
    bool LoadFromResource(uint32_t nResId);

    // LoadFromResource with the resource's bytes given: the same rules for
    // any nonzero id (and the file rules for id 0, like m_nResId 0). The bytes
    // must outlive the object, as a resource's do.
    bool LoadFromMemory(uint32_t nResId, const uint8_t* pData, uint32_t nSize);

    // Reads the unit at nOffset, appends it and moves nOffset past it (and
    // past its fill bytes, which may lie beyond the end of the package).
    bool ParseUnit(uint64_t& nOffset);

    // The type of a package read from a file, from unit 0's magic and the
    // file header's kind.
    ImageType DetectType(uint32_t dwMagic, uint32_t dwFileKind) const;

    // Releases the loaded contents (a file's bytes are freed, a resource's are
    // left where they are); leaves m_bValid alone.
    void Close();

    // m_strPath holds at least 8 characters and is not a network path.
    bool IsValidPath() const;

    // "" for a package not valid, "No version" when it carries none, else its
    // version text converted from the locale's codeset to UTF-8.
    std::string GetVersionText() const;

    // The package size in bytes (0 when nothing is loaded); after a failed
    // file load, the bytes read before the file was refused.
    uint32_t GetSize() const { return m_nSize; }

    std::vector<UnitHeader> m_units;   // one copy per unit, in package order
    std::vector<UnitExtent> m_extents; // one per unit, in package order
    std::string m_strPath;             // the package file; empty for a resource
    uint32_t m_nResId = 0;             // resource id; 0 for a file
    uint8_t m_bValid = 0;              // read, verified and typed
    // The whole package: the bytes read from the file (owned, kept until the
    // next Close, also when the package is invalid, then as far as they were
    // read: at least the refused unit's header) or the resource's bytes.
    const uint8_t* m_pData = nullptr;
    ImageType m_nType = IMAGE_UNKNOWN;

    // Why the last load failed, and where: the unit (counted from 0), its
    // offset and, for a block CRC, the block.
    PackageFault m_nFault = PackageFault::None;
    uint32_t m_nFaultUnit = 0;
    uint64_t m_nFaultOffset = 0;
    uint64_t m_nFaultBlock = 0;

private:
    void ClearFault();
    bool Fail(PackageFault fault);
    bool FailUnit(PackageFault fault, uint64_t unitOffset);
    bool ParseResourceBytes();
    // The tests of a unit that need only its header and the package's size.
    bool CheckUnitHeader(std::span<const uint8_t, UNIT_HEADER_SIZE> headerBytes, uint64_t unitOffset, uint64_t size,
                         UnitHeader* header, uint64_t* blockCount);
    // Reads exactly `count` bytes of the file; ReadFailed or SizeChanged.
    bool ReadBytes(int fd, uint8_t* buffer, uint64_t count);
    // True when the file has no byte more; ReadFailed or SizeChanged.
    bool AtEndOfFile(int fd);
    // While a file loads: makes sure its bytes up to `end` are read.
    bool ReadUpTo(uint64_t end);
    void KeepFileBytes(std::unique_ptr<uint8_t[]> bytes, uint64_t size);

    uint32_t m_nSize = 0;                   // bytes of m_pData
    std::unique_ptr<uint8_t[]> m_fileBytes; // a file's bytes; m_pData points here
    int m_nReadFd = -1;                     // the file being loaded, while its units are verified
    uint64_t m_nRead = 0;                   // bytes of m_fileBytes read from it so far
};
