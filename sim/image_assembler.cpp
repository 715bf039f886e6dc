#include "sim/image_assembler.h"

#include <algorithm>
#include <iterator>

namespace sim {

bool CImageAssembler::Write(uint32_t address, const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return true;
    const uint64_t begin = address;
    const uint64_t end = begin + length;  // 64-bit: a block at the top of the space does not wrap

    // The image that the block starts in or right after, if any.
    auto it = m_images.upper_bound(begin);
    if (it != m_images.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() >= begin)
            it = prev;
    }
    if (it == m_images.end() || it->first > begin) {
        if (m_nStored + length > m_nCapBytes)
            return false;
        it = m_images.emplace(begin, Bytes{}).first;
    }

    Bytes& image = it->second;
    const uint64_t imageEnd = it->first + image.size();
    const uint64_t growth = end > imageEnd ? end - imageEnd : 0;
    if (m_nStored + growth > m_nCapBytes) {
        if (image.empty())
            m_images.erase(it);
        return false;
    }
    image.resize(static_cast<size_t>(std::max(imageEnd, end) - it->first));
    std::copy_n(data, length, image.begin() + static_cast<std::ptrdiff_t>(begin - it->first));
    m_nStored += growth;

    // The block may now reach images that start after it: join them.
    auto next = std::next(it);
    while (next != m_images.end() && next->first <= it->first + image.size()) {
        const uint64_t overlap = it->first + image.size() - next->first;
        if (overlap < next->second.size())
            image.insert(image.end(), next->second.begin() + static_cast<std::ptrdiff_t>(overlap),
                         next->second.end());
        m_nStored -= std::min<uint64_t>(overlap, next->second.size());
        next = m_images.erase(next);
    }
    return true;
}

}  // namespace sim
