/*
 * Turns hex text into stream header bytes, two characters per byte.
 */
#include "StreamHeaderText.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

}  // namespace

int ConvertStrToStreamHeaderN(const char* text, size_t textLen, uint8_t* header)
{
    if (!text || !header || textLen == 0 || text[0] == '\0')
        return -1;
    const size_t limit = textLen < kStreamHeaderLength * 2 ? textLen : kStreamHeaderLength * 2;
    for (size_t i = 0; i < limit && text[i] != '\0'; ++i)
        header[i / 2] = uint8_t(header[i / 2] | (HexDigit(text[i]) << ((i % 2) == 0 ? 4 : 0)));
    return 0;
}

int ConvertStrToStreamHeader(const char* text, uint8_t* header)
{
    return ConvertStrToStreamHeaderN(text, kStreamHeaderLength * 2, header);
}
