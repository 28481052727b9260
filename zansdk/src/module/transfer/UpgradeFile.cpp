/*
 * Finds the block of an upgrade file meant for one device. At each block start it reads the
 * header, de-scrambles it with a position-keyed XOR, and checks the magic and every length against
 * the file size. It then steps ahead by the block's total length. When the first header lacks the
 * magic, or no block matches, the whole file is chosen. A header whose lengths do not fit together
 * fails with error 39.
 */
#include "transfer/UpgradeFile.h"

#include <cstring>
#include <new>
#include <vector>

#include "ZANSDK.h"
#include "log/Log.h"
#include "transfer/TransferCommon.h"
#include "zan_wire_constants.h"

namespace {

int Refuse(uint64_t offset, const char* why)
{
    SDK_LOG(LOG_LEVEL_ERR, "upgrade block at %llu refused: %s", static_cast<unsigned long long>(offset), why);
    transfer::SetError(kErrNotUpgradeFormat);
    return -1;
}

} // namespace

int DescrambleUpgradeData(const uint8_t* source, uint8_t* destination, uint32_t count)
{
    if (source == nullptr || destination == nullptr)
        return -1;
    for (uint32_t n = 0; n < count; ++n)
        destination[n] = uint8_t(source[n] ^ zanwire::kUpgradeScrambleKey[((n % 16) + (n / 16)) % 16]);
    return 0;
}

int SelectUpgradeBlock(int fd, uint64_t fileLength, uint32_t deviceMatch, uint64_t* offset, uint64_t* length)
{
    // stored keeps the raw bytes and header the decoded copy, because the full header is decoded
    // again from byte 0 once its length is known.
    std::vector<uint8_t> stored, header;
    try {
        stored.resize(kUpgradeHeaderMax);
        header.resize(kUpgradeHeaderMax);
    } catch (const std::bad_alloc&) {
        transfer::SetError(ZAN_ERR_ALLOC_RESOURCE);
        return -1;
    }
    uint64_t at = 0;
    // The walk stops when fewer than 64 bytes are left for another header.
    while (at + kUpgradeHeaderMin <= fileLength) {
        if (!transfer::ReadAt(fd, stored.data(), kUpgradeHeaderMin, at)) {
            transfer::SetError(ZAN_ERR_OPENFILE);
            return -1;
        }
        // Only the first 64 bytes are decoded at this point, enough for the magic and for the
        // header length at offset 8.
        DescrambleUpgradeData(stored.data(), header.data(), kUpgradeHeaderMin);
        if (transfer::GetLe32(header.data()) != kUpgradeMagic)
            break;
        const uint32_t headerLength = transfer::GetLe32(header.data() + 8);
        if (headerLength > kUpgradeHeaderMax)
            return Refuse(at, "header longer than 1 MiB");
        if (headerLength < kUpgradeHeaderMin)
            return Refuse(at, "header shorter than 64 bytes");
        if (at + headerLength > fileLength)
            return Refuse(at, "header past the end of the file");
        if (!transfer::ReadAt(fd, stored.data() + kUpgradeHeaderMin, headerLength - kUpgradeHeaderMin, at + kUpgradeHeaderMin)) {
            transfer::SetError(ZAN_ERR_OPENFILE);
            return -1;
        }
        // The whole header is decoded again from its first byte, since each key index depends on
        // the byte's position.
        DescrambleUpgradeData(stored.data(), header.data(), headerLength);
        // The total comes from the two words 12 and 8 bytes before the header's end. They are
        // summed in 64 bits so two large words cannot wrap.
        const uint64_t total = uint64_t(transfer::GetLe32(header.data() + headerLength - 12)) +
                               transfer::GetLe32(header.data() + headerLength - 8);
        // Since the total is at least headerLength, and that is at least 64, each step moves
        // forward and no block is visited twice.
        if (total < headerLength)
            return Refuse(at, "block shorter than its header");
        if (at + total > fileLength)
            return Refuse(at, "block past the end of the file");
        const uint32_t match = transfer::GetLe32(header.data() + 20);
        if (match == deviceMatch) {
            *offset = at;
            *length = total;
            return 0;
        }
        // With deviceMatch 0 only the first block is examined. Reaching the last block without a
        // match also ends the walk.
        if (deviceMatch == 0 || at + total >= fileLength)
            break;
        at += total;
    }
    *offset = 0;
    *length = fileLength;
    return 0;
}
