#include "packages/bin_file.h"

#include "resources/resource_data.h"
#include "common/byte_order.h"
#include "common/read_file.h"
#include "common/text_codec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Resource ids of the embedded packages and the types they stand for.
ImageType TypeOfResourceId(uint32_t id)
{
    switch (id) {
    case 148: return IMAGE_BOOT;
    case 144: return IMAGE_APP;
    case 147: return IMAGE_CUSTOMIZATION;
    case 146: return IMAGE_FIRMWARE;
    case 145: return IMAGE_DASHBOARD;
    default: return IMAGE_UNKNOWN;
    }
}

// Closes a descriptor when the load returns, whatever the outcome.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

const char* PackageFaultText(PackageFault fault)
{
    switch (fault) {
    case PackageFault::None: return "none";
    case PackageFault::PathRefused: return "path refused (shorter than 8 characters or a network path)";
    case PackageFault::OpenFailed: return "file cannot be opened";
    case PackageFault::TooLarge: return "file is 4 GiB or larger";
    case PackageFault::ReadFailed: return "file cannot be read";
    case PackageFault::SizeChanged: return "file changed size while it was read";
    case PackageFault::ResourceMissing: return "resource missing or of at most 1 byte";
    case PackageFault::TooShort: return "package shorter than 190 bytes";
    case PackageFault::HeaderPastEnd: return "unit header runs past the end";
    case PackageFault::HeaderCrc: return "unit header CRC differs";
    case PackageFault::BlockSizeZero: return "block size is 0";
    case PackageFault::DataLengthZero: return "data length is 0";
    case PackageFault::HeaderSize: return "header size is not 98 + 2 x block count";
    case PackageFault::DataPastEnd: return "block CRC table or data runs past the end";
    case PackageFault::BlockCrc: return "block CRC differs";
    case PackageFault::UnknownType: return "image type unknown";
    case PackageFault::ResourceId: return "resource id is not one of 144 to 148";
    }
    return "unknown fault";
}

std::string DescribeLoadFault(const CBinFile& file)
{
    std::string text = PackageFaultText(file.m_nFault);
    if (file.m_nFault >= PackageFault::HeaderPastEnd && file.m_nFault <= PackageFault::BlockCrc) {
        text += " (unit " + std::to_string(file.m_nFaultUnit) + " at offset " + std::to_string(file.m_nFaultOffset);
        if (file.m_nFault == PackageFault::BlockCrc)
            text += ", block " + std::to_string(file.m_nFaultBlock);
        text += ")";
    }
    return text;
}

CBinFile::CBinFile() { Close(); }

CBinFile::~CBinFile() { Close(); }

void CBinFile::ClearFault()
{
    m_nFault = PackageFault::None;
    m_nFaultUnit = 0;
    m_nFaultOffset = 0;
    m_nFaultBlock = 0;
}

bool CBinFile::Fail(PackageFault fault)
{
    m_nFault = fault;
    return false;
}

bool CBinFile::FailUnit(PackageFault fault, uint64_t unitOffset)
{
    m_nFaultUnit = static_cast<uint32_t>(m_units.size());
    m_nFaultOffset = unitOffset;
    return Fail(fault);
}

bool CBinFile::Load()
{
    if (m_bValid)
        return true;

    m_bValid = 0;
    Close();
    ClearFault();
    if (!IsValidPath())
        return Fail(PackageFault::PathRefused);

    // Only a regular file; a FIFO named *.bin cannot hang the open.
    struct stat st {};
    const FileDescriptor fd(OpenRegularFile(m_strPath, &st, nullptr));
    if (fd.Get() < 0)
        return Fail(PackageFault::OpenFailed);
    // Offsets and extents of the format are 32-bit: a larger file cannot be a
    // package, and taking its size modulo 2^32 would verify the wrong bytes.
    // The size is checked before anything is allocated for it.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX)
        return Fail(PackageFault::TooLarge);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0)
        return Fail(PackageFault::TooShort);  // nothing to read

    // The file header and unit 0's header first, with the file's size: a file
    // that is no package is refused before the rest is allocated or read.
    const uint64_t headSize = std::min<uint64_t>(size, PACKAGE_MIN_SIZE);
    auto head = std::make_unique<uint8_t[]>(headSize);
    if (!ReadBytes(fd.Get(), head.get(), headSize))
        return false;
    if (size < PACKAGE_MIN_SIZE) {
        if (!AtEndOfFile(fd.Get()))
            return false;
        KeepFileBytes(std::move(head), headSize);
        return Fail(PackageFault::TooShort);
    }
    UnitHeader unit0;
    uint64_t blockCount = 0;
    if (!CheckUnitHeader(std::span<const uint8_t, UNIT_HEADER_SIZE>(head.get() + BIN_FILE_HEADER_SIZE,
                                                                    UNIT_HEADER_SIZE),
                         BIN_FILE_HEADER_SIZE, size, &unit0, &blockCount)) {
        KeepFileBytes(std::move(head), headSize);  // the refused header, for inspection
        return false;
    }

    // Then one buffer for the whole file, which holds the bytes verified and
    // later sent. It is read as the units are verified, so a file refused at
    // some unit is read no further than that unit.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes)
        return Fail(PackageFault::ReadFailed);
    std::memcpy(bytes.get(), head.get(), headSize);
    KeepFileBytes(std::move(bytes), size);
    m_nRead = headSize;
    m_nReadFd = fd.Get();
    bool parsed = true;
    for (uint64_t offset = BIN_FILE_HEADER_SIZE; parsed && offset < m_nSize;)
        parsed = ParseUnit(offset);
    // The last unit's fill bytes, when the file has them, and then the end:
    // one byte more than the size the file had means it is growing, and the
    // bytes read may be a mix of two versions.
    parsed = parsed && ReadUpTo(size) && AtEndOfFile(fd.Get());
    m_nReadFd = -1;
    if (!parsed) {
        m_nSize = static_cast<uint32_t>(m_nRead);  // only the bytes read are kept
        return false;
    }

    const uint32_t fileKind = ReadLe32(m_pData);
    m_nType = DetectType(m_units.front().dwMagic, fileKind);
    if (m_nType == IMAGE_UNKNOWN)
        return Fail(PackageFault::UnknownType);
    m_bValid = 1;
    return true;
}

bool CBinFile::ReadBytes(int fd, uint8_t* buffer, uint64_t count)
{
    const int64_t n = ReadFully(fd, buffer, count);
    if (n < 0)
        return Fail(PackageFault::ReadFailed);
    if (static_cast<uint64_t>(n) != count)
        return Fail(PackageFault::SizeChanged);  // shorter than it was a moment ago
    return true;
}

bool CBinFile::AtEndOfFile(int fd)
{
    for (;;) {
        uint8_t more = 0;
        const ssize_t n = ::read(fd, &more, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(PackageFault::ReadFailed);
        if (n > 0)
            return Fail(PackageFault::SizeChanged);
        return true;
    }
}

bool CBinFile::ReadUpTo(uint64_t end)
{
    if (m_nReadFd < 0 || end <= m_nRead)
        return true;  // not loading a file, or read already
    // Read ahead in steps of a fixed size, so that a file of small blocks
    // does not cost one read per block.
    constexpr uint64_t READ_STEP = uint64_t{1} << 20;
    const uint64_t target = std::min<uint64_t>(m_nSize, std::max(end, m_nRead + READ_STEP));
    uint8_t* bytes = m_fileBytes.get();
    if (!ReadBytes(m_nReadFd, bytes + m_nRead, target - m_nRead))
        return false;
    m_nRead = target;
    return true;
}

void CBinFile::KeepFileBytes(std::unique_ptr<uint8_t[]> bytes, uint64_t size)
{
    m_fileBytes = std::move(bytes);
    m_pData = m_fileBytes.get();
    m_nSize = static_cast<uint32_t>(size);
}

bool CBinFile::LoadFromResource(uint32_t nResId)
{
    Close();
    m_nResId = nResId;
    m_bValid = 0;
    m_strPath.clear();
    ClearFault();
    uint32_t size = 0;
    m_pData = LoadResourceData(nResId, "BINARY", &size);
    m_nSize = m_pData ? size : 0;
    return ParseResourceBytes();
}

bool CBinFile::LoadFromMemory(uint32_t nResId, const uint8_t* pData, uint32_t nSize)
{
    Close();
    m_nResId = nResId;
    m_bValid = 0;
    m_strPath.clear();
    ClearFault();
    // Like LoadResourceData: at most 1 byte counts as missing.
    const bool present = pData != nullptr && nSize > 1;
    m_pData = present ? pData : nullptr;
    m_nSize = present ? nSize : 0;
    return ParseResourceBytes();
}

bool CBinFile::ParseResourceBytes()
{
    if (m_pData == nullptr)
        return Fail(PackageFault::ResourceMissing);
    if (m_nSize < PACKAGE_MIN_SIZE)
        return Fail(PackageFault::TooShort);
    for (uint64_t offset = BIN_FILE_HEADER_SIZE; offset < m_nSize;) {
        if (!ParseUnit(offset))
            return false;
    }
    // The type of an embedded package comes from its id, not its contents.
    const ImageType type = TypeOfResourceId(m_nResId);
    if (type == IMAGE_UNKNOWN)
        return Fail(PackageFault::ResourceId);
    m_nType = type;
    m_bValid = 1;
    return true;
}

bool CBinFile::CheckUnitHeader(std::span<const uint8_t, UNIT_HEADER_SIZE> headerBytes, uint64_t unitOffset,
                               uint64_t size, UnitHeader* header, uint64_t* blockCount)
{
    // Every bound below is computed in 64 bits: the lengths come from the
    // package, and a dwDataLength, dwBlockSize or dwHeaderSize near 2^32 must
    // not wrap an offset back inside the package.
    const bool isFile = m_nResId == 0;
    *header = ReadUnitHeader(headerBytes);
    if (isFile && header->wHeaderCrc != ComputeUnitHeaderCrc(headerBytes))
        return FailUnit(PackageFault::HeaderCrc, unitOffset);
    if (header->dwBlockSize == 0)
        return FailUnit(PackageFault::BlockSizeZero, unitOffset);
    if (isFile && header->dwDataLength == 0)
        return FailUnit(PackageFault::DataLengthZero, unitOffset);

    *blockCount = UnitBlockCount(header->dwDataLength, header->dwBlockSize);
    if (header->dwHeaderSize != UnitHeaderSizeFor(*blockCount))
        return FailUnit(PackageFault::HeaderSize, unitOffset);

    const uint64_t offset = unitOffset + UNIT_HEADER_SIZE;
    const uint64_t tableSize = 2 * *blockCount;
    if (size - offset < tableSize || size - offset - tableSize < header->dwDataLength)
        return FailUnit(PackageFault::DataPastEnd, unitOffset);
    return true;
}

bool CBinFile::ParseUnit(uint64_t& nOffset)
{
    const bool isFile = m_nResId == 0;
    const uint64_t unitOffset = nOffset;
    const uint64_t size = m_nSize;

    if (unitOffset > size || size - unitOffset < UNIT_HEADER_SIZE)
        return FailUnit(PackageFault::HeaderPastEnd, unitOffset);
    if (!ReadUpTo(unitOffset + UNIT_HEADER_SIZE))
        return false;
    const std::span<const uint8_t, UNIT_HEADER_SIZE> headerBytes(m_pData + unitOffset, UNIT_HEADER_SIZE);
    UnitHeader header;
    uint64_t blockCount = 0;
    if (!CheckUnitHeader(headerBytes, unitOffset, size, &header, &blockCount))
        return false;

    const uint64_t offset = unitOffset + UNIT_HEADER_SIZE;
    const uint64_t tableSize = 2 * blockCount;
    const uint64_t dataOffset = offset + tableSize;
    const UnitExtent extent{static_cast<uint32_t>(dataOffset), header.dwDataLength};

    if (isFile) {
        // One pass over the data: each block against its CRC in the table,
        // a file's bytes read as the pass reaches them.
        if (!ReadUpTo(dataOffset))
            return false;
        const uint8_t* table = m_pData + offset;
        const uint8_t* data = m_pData + dataOffset;
        for (uint64_t i = 0; i < blockCount; ++i) {
            const uint64_t blockEnd = std::min<uint64_t>((i + 1) * header.dwBlockSize, header.dwDataLength);
            if (!ReadUpTo(dataOffset + blockEnd))
                return false;
            if (ComputeBlockCrc(data, header.dwDataLength, header.dwBlockSize, i) != ReadLe16(table + 2 * i)) {
                m_nFaultBlock = i;
                return FailUnit(PackageFault::BlockCrc, unitOffset);
            }
        }
    }
    nOffset = dataOffset + header.dwDataLength + UnitFillSize(UNIT_HEADER_SIZE + tableSize + header.dwDataLength);
    m_units.push_back(header);
    m_extents.push_back(extent);
    return true;
}

ImageType CBinFile::DetectType(uint32_t dwMagic, uint32_t dwFileKind) const
{
    if (dwMagic == UNIT_MAGIC_ROUTER) {
        if (m_extents.empty() || m_extents.front().nLength < ROUTER_KIND_MIN_DATA)
            return IMAGE_UNKNOWN;
        return RouterTypeFromKindWord(ReadLe32(m_pData + m_extents.front().nOffset + ROUTER_KIND_WORD_OFFSET));
    }
    if (dwMagic == UNIT_MAGIC_WIRELESS) {
        switch (dwFileKind) {
        case FILE_KIND_FIRMWARE: return IMAGE_FIRMWARE;
        case FILE_KIND_DASHBOARD: return IMAGE_DASHBOARD;
        case FILE_KIND_WIRELESS_UNSPECIFIED:
            // An old dashboard package carries no kind: it has two units and
            // "KWDA" somewhere in its path (a folder name counts too).
            if (m_units.size() == 2 && m_strPath.find("KWDA") != std::string::npos)
                return IMAGE_DASHBOARD;
            return IMAGE_FIRMWARE;
        default: return IMAGE_UNKNOWN;
        }
    }
    return IMAGE_UNKNOWN;
}

void CBinFile::Close()
{
    m_units.clear();
    m_extents.clear();
    m_nType = IMAGE_UNKNOWN;
    // Only a file's bytes, which this object read, are released; a
    // resource's bytes belong to the program image, and m_pData keeps
    // pointing at them.
    if (m_fileBytes) {
        m_fileBytes.reset();
        m_pData = nullptr;
        m_nSize = 0;
    }
}

bool CBinFile::IsValidPath() const
{
    // Characters, not bytes: UTF-8 continuation bytes are not counted.
    size_t characters = 0;
    for (const char c : m_strPath) {
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80)
            ++characters;
    }
    return characters >= 8 && m_strPath.compare(0, 2, "\\\\") != 0;
}

std::string CBinFile::GetVersionText() const
{
    if (!m_bValid || m_pData == nullptr)
        return {};
    const auto* field = reinterpret_cast<const char*>(m_pData + PACKAGE_VERSION_OFFSET);
    if (field[0] == '\0')
        return "No version";
    return ConvertFromLocaleCodeset(std::string(field, strnlen(field, PACKAGE_VERSION_SIZE)));
}
