// Converters between record generations, in both directions, and the
// conversion chain's answer for a code nobody owns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CfgParam.h"
#include "ConvertOldParam.h"
#include "ZANSDK.h"
#include "globalctrl/GlobalCtrl.h"
#include "config_test.h"

using namespace zcfg;

namespace {

// Passes any record as the byte pointer the converters take.
template <class T>
uint8_t* B(T* p)
{
    return reinterpret_cast<uint8_t*>(p);
}

} // namespace

TEST(OldRecords, ExtendedUserListIntoTheWideOneAndBack)
{
    // make_unique value-initializes the record, so every field not set below starts at zero.
    auto ex = std::make_unique<ZXR_USER_LIST_EX>();
    ex->dwSize = sizeof *ex;
    std::strcpy(ex->struUser[1].sUserName, "op");
    ex->struUser[1].dwLocalPerm[3] = 1;
    // Mask bits become one flag per channel: 0x8001 sets channels 0 and 15 of array 0, and 0x0004
    // sets channel 2 of array 2.
    ex->struUser[1].dwChanMask0 = 0x8001;
    ex->struUser[1].dwChanMask2 = 0x0004;
    std::strcpy(ex->struUser[1].sPeerIp, "10.0.0.9");
    auto wide = std::make_unique<ZXR_USER_LIST_WIDE>();
    ASSERT_EQ(ConvertOldCfg202To1006(B(ex.get()), B(wide.get()), 1, nullptr), 0);
    EXPECT_EQ(wide->dwSize, sizeof *wide);
    const ZXR_USER_ENTRY_WIDE& u = wide->struUser[1];
    EXPECT_STREQ(u.sUserName, "op");
    EXPECT_EQ(u.byLocalPerm[3], 1);
    EXPECT_EQ(u.byChanPerm[0][0], 1);
    EXPECT_EQ(u.byChanPerm[0][15], 1);
    EXPECT_EQ(u.byChanPerm[2][2], 1);
    EXPECT_EQ(u.byChanPerm[1][0], 0);
    EXPECT_EQ(u.byChanPerm[3][0], 255);   // users 0 and 1 see every channel of arrays 3-7
    EXPECT_EQ(wide->struUser[2].byChanPerm[3][0], 0);
    // User 1 also gets 255 in its first attribute byte.
    EXPECT_EQ(u.byUserAttr[0], 255);
    EXPECT_STREQ(u.struPeerIp.sAddrV4, "10.0.0.9");

    // Back: a channel flag of 255 sets its bit; masks are rebuilt from arrays 0-2.
    wide->struUser[1].byChanPerm[1][5] = 255;
    auto back = std::make_unique<ZXR_USER_LIST_EX>();
    // Narrowing rebuilds each mask from its array, so flag 255 at [1][5] gives bit 5, 0x0020, in
    // dwChanMask1.
    ASSERT_EQ(ConvertOldCfg202To1006(B(back.get()), B(wide.get()), 0, nullptr), 0);
    EXPECT_EQ(back->dwSize, sizeof *back);
    EXPECT_EQ(back->struUser[1].dwChanMask0, 0x8001u);
    EXPECT_EQ(back->struUser[1].dwChanMask1, 0x0020u);
    EXPECT_EQ(back->struUser[1].dwChanMask2, 0x0004u);
    EXPECT_EQ(back->struUser[1].dwLocalPerm[3], 1u);

    // Sizes: the record read must carry its own size.
    ex->dwSize = 5443;
    // A size word that does not match the extended record is refused on read with -1 and error 17.
    EXPECT_EQ(ConvertOldCfg202To1006(B(ex.get()), B(wide.get()), 1, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
    wide->dwSize = 0;
    // The older converter also checks the wide record's size on the way back.
    EXPECT_EQ(ConvertOldCfg124To1006(B(back.get()), B(wide.get()), 0, nullptr), -1);
    EXPECT_EQ(LastError(), 17u);
}

TEST(OldRecords, OldestUserListIntoTheExtendedOne)
{
    auto old = std::make_unique<ZXR_USER_LIST>();
    old->dwSize = sizeof *old;
    std::strcpy(old->struUser[15].sUserName, "last");
    old->struUser[15].dwRemotePerm[19] = 1;
    auto ex = std::make_unique<ZXR_USER_LIST_EX>();
    ASSERT_EQ(ConvertOldCfg124To202(B(old.get()), B(ex.get()), 1, nullptr), 0);
    EXPECT_STREQ(ex->struUser[15].sUserName, "last");
    EXPECT_EQ(ex->struUser[15].dwRemotePerm[19], 1u);
    // User 0 had no masks in the oldest record and comes out with the 16 low bits set in arrays 0
    // and 2.
    EXPECT_EQ(ex->struUser[0].dwChanMask0, 0xFFFFu);
    EXPECT_EQ(ex->struUser[0].dwChanMask2, 0xFFFFu);
    auto back = std::make_unique<ZXR_USER_LIST>();
    ASSERT_EQ(ConvertOldCfg124To202(B(back.get()), B(ex.get()), 0, nullptr), 0);
    // The oldest record comes back from the round trip byte for byte.
    EXPECT_EQ(std::memcmp(back.get(), old.get(), sizeof *old), 0);
}

TEST(OldRecords, SecondNetworkGenerationIntoTheThirdAndBack)
{
    auto v2 = std::make_unique<ZXR_NET_CFG_V2>();
    v2->dwSize = sizeof *v2;
    std::strcpy(v2->struNetif[1].struNetifIp.sAddrV4, "192.168.0.2");
    v2->struNetif[0].wNetifParam = 77;
    v2->struNetif[1].wMtu = 1400;
    v2->byParamD = 3;
    std::strcpy(v2->struAddrD.sAddrV4, "1.1.1.1");
    std::strcpy(v2->struAddrE.sAddrV6, "fe80::e");
    std::strcpy(v2->struAddrG.sAddrV4, "7.7.7.7");
    v2->wPortA = 7070;
    v2->dwParamE = 5;
    std::strcpy(v2->struAddrH.sAddrV6, "::1");
    auto v3 = std::make_unique<ZXR_NET_CFG_V3>();
    ASSERT_EQ(ConvertOldCfg1000To1161(B(v2.get()), B(v3.get()), 1, nullptr), 0);
    EXPECT_EQ(v3->dwSize, sizeof *v3);
    // Widening sets byNetMode1 to 1.
    EXPECT_EQ(v3->byNetMode1, 1);
    EXPECT_STREQ(v3->struNetif[1].struNetifIp.sAddrV4, "192.168.0.2");
    EXPECT_EQ(v3->struNetif[1].wMtu, 1400);
    // Some fields move between levels. Interface 0's wNetifParam becomes the top-level
    // wNetifParam0, and byParamD becomes interface 0's byNetifOpt. struAddrD, E and G become
    // interface 0's AddrC, D and E.
    EXPECT_EQ(v3->wNetifParam0, 77);
    EXPECT_EQ(v3->struNetif[0].byNetifOpt, 3);
    EXPECT_STREQ(v3->struNetif[0].struNetifAddrC.sAddrV4, "1.1.1.1");
    EXPECT_STREQ(v3->struNetif[0].struNetifAddrD.sAddrV6, "fe80::e");
    EXPECT_STREQ(v3->struNetif[0].struNetifAddrE.sAddrV4, "7.7.7.7");
    EXPECT_EQ(v3->wPortA, 7070);
    EXPECT_EQ(v3->dwParamE, 5u);
    EXPECT_STREQ(v3->struAddrH.sAddrV6, "::1");
    auto back = std::make_unique<ZXR_NET_CFG_V2>();
    ASSERT_EQ(ConvertOldCfg1000To1161(B(back.get()), B(v3.get()), 0, nullptr), 0);
    // Narrowing restores every byte of the older record, dwSize included.
    EXPECT_EQ(std::memcmp(back.get(), v2.get(), sizeof *v2), 0);
}

TEST(OldRecords, ACodeNobodyOwnsFailsWithADefiniteError)
{
    // The chain must not leave an older error (or none) behind.
    std::vector<uint8_t> wire(16), zxr(16);
    CFG_PARAM p{};
    p.dwConvertCode = 999999;
    p.dwSdkCommand = 999999;
    p.pTempBuf = wire.data();
    p.pSdkBuf = zxr.data();
    p.dwDirection = kDirectionGet;
    // Clearing the error first makes the 17 below come from this call.
    GetGlobalCtrl()->SetLastError(0);
    EXPECT_FALSE(ConvertCfgParam(&p));
    EXPECT_EQ(LastError(), 17u);
}
