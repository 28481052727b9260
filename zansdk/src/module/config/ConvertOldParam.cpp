/*
 * Converts between an older and a newer caller record of the same kind, so that a newer command
 * can be served by an older device. It covers user lists across three generations and network
 * settings across three. Each converter checks the size word of the record it reads and clears and
 * stamps the record it writes through Prepare. It then copies field by field, widening or
 * narrowing permissions and filling fields the older record lacks with fixed values. The
 * 102-to-1000 converter also reads device records through the call's device and, on a set, writes
 * one back.
 */
#include "ConvertOldParam.h"

#include <cstring>
#include <vector>

#include "CfgBytes.h"
#include "CfgParam.h"
#include "FieldConvert.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "lux_text.h"

namespace zcfg {

namespace {

template <class T>
T* As(uint8_t* p)
{
    return reinterpret_cast<T*>(p);
}

// Checks the size of the record read and clears and sizes the one written.
template <class Older, class Newer>
bool Prepare(Older* older, Newer* newer, uint32_t direction)
{
    if (direction != 0) {
        if (older->dwSize != sizeof(Older))
            return false;
        std::memset(newer, 0, sizeof(Newer));
        newer->dwSize = sizeof(Newer);
    } else {
        if (newer->dwSize != sizeof(Newer))
            return false;
        std::memset(older, 0, sizeof(Older));
        older->dwSize = sizeof(Older);
    }
    return true;
}

// The user fields both generations share; flags keep their value's low byte.
template <class OldEntry>
void UserToWide(const OldEntry& from, ZXR_USER_ENTRY_WIDE& to)
{
    std::memcpy(to.sUserName, from.sUserName, sizeof to.sUserName);
    std::memcpy(to.sPassword, from.sPassword, sizeof to.sPassword);
    // Each 32-bit permission keeps only its low byte, so 0x100 becomes 0 in the wide form.
    for (int k = 0; k < 32; ++k) {
        to.byLocalPerm[k] = uint8_t(from.dwLocalPerm[k]);
        to.byRemotePerm[k] = uint8_t(from.dwRemotePerm[k]);
    }
    std::memcpy(to.struPeerIp.sAddrV4, from.sPeerIp, sizeof from.sPeerIp);
    std::memcpy(to.byPeerMac, from.byPeerMac, sizeof to.byPeerMac);
    // Set on every converted user; WideToUser does not carry it back.
    to.byUserAttr[0] = 255;
}

template <class OldEntry>
void WideToUser(const ZXR_USER_ENTRY_WIDE& from, OldEntry& to)
{
    std::memcpy(to.sUserName, from.sUserName, sizeof to.sUserName);
    std::memcpy(to.sPassword, from.sPassword, sizeof to.sPassword);
    for (int k = 0; k < 32; ++k) {
        // Bytes widen to 32-bit words without loss, so a round trip keeps any value up to 255.
        to.dwLocalPerm[k] = from.byLocalPerm[k];
        to.dwRemotePerm[k] = from.byRemotePerm[k];
    }
    std::memcpy(to.sPeerIp, from.struPeerIp.sAddrV4, sizeof to.sPeerIp);
    std::memcpy(to.byPeerMac, from.byPeerMac, sizeof to.byPeerMac);
}

// Reads one record of exactly `size` bytes from the call's device.
int ReadDeviceRecord(CFG_PARAM* p, uint32_t command, std::vector<uint8_t>& out, uint32_t size)
{
    // The buffer is zeroed first. A reply of any other size, shorter or longer, fails with error
    // 6.
    out.assign(size, 0);
    uint32_t received = 0;
    if (p->pDevice->Send(p->dwUserIndex, command, nullptr, 0, out.data(), size, &received) != 0)
        return -1;
    if (received != size)
        return Fail(6);
    return 0;
}

constexpr uint32_t kCmdGetNetExtra = 0x20110;
constexpr uint32_t kCmdSetNetExtra = 0x20111;
constexpr uint32_t kNetExtraSize = 680;
constexpr uint32_t kCmdGetNetOld = 0x20100;
constexpr uint32_t kNetOldSize = 264;

} // namespace

int ConvertOldCfg124To202(uint8_t* o, uint8_t* n, uint32_t direction, CFG_PARAM*)
{
    auto* older = As<ZXR_USER_LIST>(o);
    auto* newer = As<ZXR_USER_LIST_EX>(n);
    if (!Prepare(older, newer, direction))
        return Fail(17);
    for (int u = 0; u < 16; ++u) {
        ZXR_USER_ENTRY& a = older->struUser[u];
        ZXR_USER_ENTRY_EX& b = newer->struUser[u];
        if (direction != 0) {
            std::memcpy(b.sUserName, a.sUserName, sizeof a.sUserName);
            std::memcpy(b.sPassword, a.sPassword, sizeof a.sPassword);
            std::memcpy(b.dwLocalPerm, a.dwLocalPerm, sizeof a.dwLocalPerm);
            std::memcpy(b.dwRemotePerm, a.dwRemotePerm, sizeof a.dwRemotePerm);
            std::memcpy(b.sPeerIp, a.sPeerIp, sizeof a.sPeerIp);
            std::memcpy(b.byPeerMac, a.byPeerMac, sizeof a.byPeerMac);
            // The older entry has no channel masks, so each of the three gets its low 16 bits set,
            // one bit per channel. On a set the masks are dropped.
            b.dwChanMask0 = b.dwChanMask1 = b.dwChanMask2 = 0x0000FFFF;
        } else {
            std::memcpy(a.sUserName, b.sUserName, sizeof a.sUserName);
            std::memcpy(a.sPassword, b.sPassword, sizeof a.sPassword);
            std::memcpy(a.dwLocalPerm, b.dwLocalPerm, sizeof a.dwLocalPerm);
            std::memcpy(a.dwRemotePerm, b.dwRemotePerm, sizeof a.dwRemotePerm);
            std::memcpy(a.sPeerIp, b.sPeerIp, sizeof a.sPeerIp);
            std::memcpy(a.byPeerMac, b.byPeerMac, sizeof a.byPeerMac);
        }
    }
    return 0;
}

int ConvertOldCfg124To1006(uint8_t* o, uint8_t* n, uint32_t direction, CFG_PARAM*)
{
    auto* older = As<ZXR_USER_LIST>(o);
    auto* newer = As<ZXR_USER_LIST_WIDE>(n);
    if (!Prepare(older, newer, direction))
        return Fail(17);
    for (int u = 0; u < 16; ++u) {
        if (direction == 0) {
            WideToUser(newer->struUser[u], older->struUser[u]);
            continue;
        }
        ZXR_USER_ENTRY_WIDE& to = newer->struUser[u];
        UserToWide(older->struUser[u], to);
        // Only users 0 and 1 get every channel permission array filled with 255; the others keep
        // the zeros Prepare left.
        if (u < 2) {
            for (auto& array : to.byChanPerm)
                std::memset(array, 255, 16);
        }
    }
    return 0;
}

int ConvertOldCfg202To1006(uint8_t* o, uint8_t* n, uint32_t direction, CFG_PARAM*)
{
    auto* older = As<ZXR_USER_LIST_EX>(o);
    auto* newer = As<ZXR_USER_LIST_WIDE>(n);
    if (!Prepare(older, newer, direction))
        return Fail(17);
    for (int u = 0; u < 16; ++u) {
        ZXR_USER_ENTRY_EX& a = older->struUser[u];
        ZXR_USER_ENTRY_WIDE& b = newer->struUser[u];
        uint32_t* masks[3] = {&a.dwChanMask0, &a.dwChanMask1, &a.dwChanMask2};
        if (direction == 0) {
            WideToUser(b, a);
            // Prepare zeroed the older record, so the masks start at 0 and gain bit c for each
            // nonzero byte. For example, bytes 1, 0, 5 in the first three channels give a mask of
            // 0b101 = 5.
            for (int m = 0; m < 3; ++m) {
                for (int c = 0; c < 16; ++c) {
                    if (b.byChanPerm[m][c] != 0)
                        *masks[m] |= 1u << c;
                }
            }
            continue;
        }
        UserToWide(a, b);
        // Arrays 0 to 2 take one 0-or-1 byte per mask bit. Arrays 3 to 7 have no mask in the older
        // entry; they are filled with 255 for users 0 and 1 only.
        for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 16; ++c)
                b.byChanPerm[m][c] = uint8_t((*masks[m] >> c) & 1);
        if (u < 2) {
            for (int array = 3; array < 8; ++array)
                std::memset(b.byChanPerm[array], 255, 16);
        }
    }
    return 0;
}

int ConvertOldCfg102To1000(uint8_t* o, uint8_t* n, uint32_t direction, CFG_PARAM* p)
{
    auto* older = As<ZXR_NET_CFG>(o);
    auto* newer = As<ZXR_NET_CFG_V2>(n);
    // Every device record is read before anything is written to the device,
    // so a failed read leaves the device as it was.
    std::vector<uint8_t> extra, oldWire;
    // Only the record being read is size-checked here. Both device reads happen before Prepare, so
    // a failed read also leaves the caller's output record untouched.
    if (direction != 0) {
        if (older->dwSize != sizeof(ZXR_NET_CFG))
            return Fail(17);
        if (ReadDeviceRecord(p, kCmdGetNetExtra, extra, kNetExtraSize) != 0)
            return -1;
    } else {
        if (newer->dwSize != sizeof(ZXR_NET_CFG_V2))
            return Fail(17);
        if (ReadDeviceRecord(p, kCmdGetNetExtra, extra, kNetExtraSize) != 0 ||
            ReadDeviceRecord(p, kCmdGetNetOld, oldWire, kNetOldSize) != 0)
            return -1;
    }
    // Its result can be ignored because the size it checks was already tested above; it is called
    // for the clearing and stamping.
    Prepare(older, newer, direction);

    if (direction != 0) {
        for (int k = 0; k < 2; ++k) {
            const ZXR_NETIF& a = older->struNetif[k];
            ZXR_NETIF_V2& b = newer->struNetif[k];
            LUX_CopyTextField(b.struNetifIp.sAddrV4, sizeof b.struNetifIp.sAddrV4, a.sNetifIp, sizeof a.sNetifIp);
            LUX_CopyTextField(b.struNetifMask.sAddrV4, sizeof b.struNetifMask.sAddrV4, a.sNetifMask, sizeof a.sNetifMask);
            b.dwNetifWord = a.dwNetifWord;
            b.wNetifParam = a.wNetifParam;
            std::memcpy(b.byNetifMac, a.byNetifMac, 6);
            // Fields the older record lacks take fixed values: the MTU of 1500 here, and wPortA
            // and byParamD below.
            b.wMtu = 1500;
        }
        LUX_CopyTextField(newer->struAddrC.sAddrV4, sizeof newer->struAddrC.sAddrV4, older->sAddrC, sizeof older->sAddrC);
        newer->wParamC = older->wParamC;
        std::memcpy(newer->sHostText, older->sHostText, sizeof older->sHostText);
        LUX_CopyTextField(newer->struAddrF.sAddrV4, sizeof newer->struAddrF.sAddrV4, older->sAddrF, sizeof older->sAddrF);
        LUX_CopyTextField(newer->struAddrG.sAddrV4, sizeof newer->struAddrG.sAddrV4, older->sAddrG, sizeof older->sAddrG);
        newer->dwParamE = older->dwParamE;
        std::memcpy(newer->sText32, older->sText32, 32);
        std::memcpy(newer->byBlock16, older->byBlock16, 16);
        LUX_CopyTextField(newer->struAddrH.sAddrV4, sizeof newer->struAddrH.sAddrV4, older->sAddrH, sizeof older->sAddrH);
        newer->wPortB = older->wPortB;
        newer->wPortA = 7070;
        newer->byParamD = 255;
        // The address for struAddrD comes from offset 4 of the device's extra record, not from the
        // older record.
        ConvertIpv4Text(extra.data() + 4, newer->struAddrD.sAddrV4, 1, 1);
        std::memset(newer->struAddrE.sAddrV4, 0, sizeof newer->struAddrE.sAddrV4);
        return 0;
    }

    for (int k = 0; k < 2; ++k) {
        ZXR_NETIF& a = older->struNetif[k];
        const ZXR_NETIF_V2& b = newer->struNetif[k];
        LUX_CopyTextField(a.sNetifIp, sizeof a.sNetifIp, b.struNetifIp.sAddrV4, sizeof b.struNetifIp.sAddrV4);
        LUX_CopyTextField(a.sNetifMask, sizeof a.sNetifMask, b.struNetifMask.sAddrV4, sizeof b.struNetifMask.sAddrV4);
        a.dwNetifWord = b.dwNetifWord;
        a.wNetifParam = b.wNetifParam;
        std::memcpy(a.byNetifMac, b.byNetifMac, 6);
    }
    LUX_CopyTextField(older->sAddrC, sizeof older->sAddrC, newer->struAddrC.sAddrV4, sizeof newer->struAddrC.sAddrV4);
    older->wParamC = newer->wParamC;
    std::memcpy(older->sHostText, newer->sHostText, sizeof older->sHostText);
    LUX_CopyTextField(older->sAddrF, sizeof older->sAddrF, newer->struAddrF.sAddrV4, sizeof newer->struAddrF.sAddrV4);
    LUX_CopyTextField(older->sAddrG, sizeof older->sAddrG, newer->struAddrG.sAddrV4, sizeof newer->struAddrG.sAddrV4);
    older->dwParamE = newer->dwParamE;
    std::memcpy(older->sText32, newer->sText32, 32);
    std::memcpy(older->byBlock16, newer->byBlock16, 16);
    LUX_CopyTextField(older->sAddrH, sizeof older->sAddrH, newer->struAddrH.sAddrV4, sizeof newer->struAddrH.sAddrV4);
    older->wPortB = newer->wPortB;

    char text[16];
    std::memcpy(text, newer->struAddrD.sAddrV4, sizeof text);
    // The newer record's struAddrD text goes into the extra record at offset 4, and then the whole
    // 680-byte record is sent back with the set command. If that send fails, the storage fields
    // below stay zero.
    ConvertIpv4Text(extra.data() + 4, text, 0, 1);
    if (p->pDevice->Send(p->dwUserIndex, kCmdSetNetExtra, extra.data(), kNetExtraSize, nullptr, 0, nullptr) != 0)
        return -1;
    // The older record's storage path and address come from the device's current 264-byte record
    // at offsets 76 and 72, not from the newer record.
    std::memcpy(older->sStoragePath, oldWire.data() + 76, sizeof older->sStoragePath);
    ConvertIpv4Text(oldWire.data() + 72, older->sStorageIp, 1, 1);
    return 0;
}

int ConvertOldCfg1000To1161(uint8_t* o, uint8_t* n, uint32_t direction, CFG_PARAM*)
{
    auto* older = As<ZXR_NET_CFG_V2>(o);
    auto* newer = As<ZXR_NET_CFG_V3>(n);
    if (!Prepare(older, newer, direction))
        return Fail(17);
    // Any nonzero direction copies older into newer, and 0 does the reverse. The mode bytes exist
    // only in the newer record and are set only on a get.
    const bool get = direction != 0;
    // Copies between a field of the older and one of the newer record.
    auto move = [get](auto& oldField, auto& newField) {
        static_assert(sizeof oldField == sizeof newField);
        if (get)
            std::memcpy(&newField, &oldField, sizeof oldField);
        else
            std::memcpy(&oldField, &newField, sizeof oldField);
    };
    if (get) {
        newer->byNetMode0 = 0;
        newer->byNetMode1 = 1;
    }
    for (int k = 0; k < 2; ++k) {
        ZXR_NETIF_V2& a = older->struNetif[k];
        ZXR_NETIF_V3& b = newer->struNetif[k];
        move(a.struNetifIp, b.struNetifIp);
        move(a.struNetifMask, b.struNetifMask);
        move(a.dwNetifWord, b.dwNetifWord);
        move(a.wMtu, b.wMtu);
        move(a.byNetifMac, b.byNetifMac);
    }
    // Several top-level fields of the older record belong to interface 0 in the newer one, so they
    // are paired by hand.
    move(older->struNetif[0].wNetifParam, newer->wNetifParam0);
    move(older->byParamD, newer->struNetif[0].byNetifOpt);
    move(older->struAddrG, newer->struNetif[0].struNetifAddrE);
    move(older->struAddrD, newer->struNetif[0].struNetifAddrC);
    move(older->struAddrE, newer->struNetif[0].struNetifAddrD);
    move(older->struAddrA, newer->struAddrA);
    move(older->struAddrB, newer->struAddrB);
    move(older->struAddrC, newer->struAddrC);
    move(older->wParamA, newer->wParamA);
    move(older->wParamB, newer->wParamB);
    move(older->wParamC, newer->wParamC);
    move(older->sHostText, newer->sHostText);
    move(older->wPortA, newer->wPortA);
    move(older->wPortB, newer->wPortB);
    move(older->struAddrF, newer->struAddrF);
    // dwParamE through the end of struAddrH: the same fields in both.
    constexpr size_t kTail = 196;
    static_assert(__builtin_offsetof(ZXR_NET_CFG_V2, struAddrH) + sizeof(ZXR_IPADDR) -
                      __builtin_offsetof(ZXR_NET_CFG_V2, dwParamE) == kTail);
    static_assert(__builtin_offsetof(ZXR_NET_CFG_V3, struAddrH) + sizeof(ZXR_IPADDR) -
                      __builtin_offsetof(ZXR_NET_CFG_V3, dwParamE) == kTail);
    if (get)
        std::memcpy(&newer->dwParamE, &older->dwParamE, kTail);
    else
        std::memcpy(&older->dwParamE, &newer->dwParamE, kTail);
    return 0;
}

} // namespace zcfg
