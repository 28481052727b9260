// Fixed-size records kept by the data store, copied by value in and out.
#pragma once

#include <cstdint>

// Live state of one channel; a closed channel is all zero.
struct CHANNEL_STATUS {
    int32_t nOpened;      // 1 while a live stream of the channel is open
    int32_t nStreamType;  // stream type of that open
    int32_t nOpener;      // bit n-1 set for each kind of opener n showing it
};
static_assert(sizeof(CHANNEL_STATUS) == 12);

struct PTZ_RUN_STATE {
    int32_t nAction;  // 0 = none, else the PTZ function the configuration module started
    int32_t nParam1;
    int32_t nNumber;  // number of the preset, tour or pattern
    int32_t nParam2;
};
static_assert(sizeof(PTZ_RUN_STATE) == 16);

// Device configuration type 2 as the plug-in returns it; only the first audio
// format entry is used.
struct TALK_FORMAT_LIST {
    int32_t nCount;
    uint8_t formats[68][16];
};
static_assert(sizeof(TALK_FORMAT_LIST) == 1092);

// Device configuration type 1 as the plug-in returns it: entry n holds channel
// number n and its name (local code page, zero-terminated).
struct CHANNEL_NAME_ENTRY {
    int32_t nChannel;
    char szName[32];
};
struct CHANNEL_NAME_CONFIG {
    CHANNEL_NAME_ENTRY entries[32];
};
static_assert(sizeof(CHANNEL_NAME_CONFIG) == 1152);

// SVAC display setting of one live channel.
struct SVAC_CHANNEL_INFO {
    int32_t lDevId;
    int32_t nChannel;
    char szDecodePassword[256];  // UTF-8, zero-filled
    uint8_t byShowRoiFrame;
    int32_t nShowType;           // 3 shows the channel in two windows
    uint8_t bySvacSupported;     // windows are paired only when set
};
static_assert(sizeof(SVAC_CHANNEL_INFO) == 276);

// Description of one device plug-in, from the plug-in list file.
struct SDK_INFO {
    bool bValid;
    int32_t nSdkKey;
    char Info[256];  // display name of the device type the plug-in serves
};
static_assert(sizeof(SDK_INFO) == 264);
