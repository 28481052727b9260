/*
 * Bounds-checked field access for the tour record: a read past the end gives 0 or an empty text,
 * and a write past the end does nothing.
 */
#include "business/tvwalltourlist.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

int32_t DIGI_CH_TOUR_LIST::Get(size_t at) const
{
    if (at + 4 > kSize)
        return 0;
    return qFromLittleEndian<qint32>(bytes.data() + at);
}

void DIGI_CH_TOUR_LIST::Set(size_t at, int32_t value)
{
    if (at + 4 > kSize)
        return;
    qToLittleEndian<qint32>(value, bytes.data() + at);
}

std::string DIGI_CH_TOUR_LIST::Text(size_t at, size_t size) const
{
    if (at + size > kSize)
        return {};
    const auto* begin = reinterpret_cast<const char*>(bytes.data() + at);
    const void* end = std::memchr(begin, 0, size);
    return std::string(begin, end ? static_cast<const char*>(end) - begin : size);
}

void DIGI_CH_TOUR_LIST::SetText(size_t at, size_t size, const std::string& text)
{
    if (at + size > kSize || size == 0)
        return;
    // One byte is kept for the terminator: a 40-byte text in a 32-byte field stores 31 bytes
    // followed by zeros.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(bytes.data() + at, text.data(), n);
    std::memset(bytes.data() + at + n, 0, size - n);
}
