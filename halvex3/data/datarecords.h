// Fixed-size records kept by the data store, copied by value in and out.
#pragma once

#include <cstdint>

#include "Orvo_Plugin.h"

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

// Device configuration types 1 (channel names) and 2 (talk formats) are kept
// exactly as the plug-in returns them: TALK_FORMAT_LIST and
// CHANNEL_NAME_CONFIG of the plug-in interface. Only the first talk format
// entry is used.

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

// Argument of the tour operations of the data store: one point of one tour.
struct PTZ_TOUR_POINT {
    uint16_t wChannel;  // set by the configuration module; not used by the store
    uint16_t wTour;     // tour number
    PTZ_POINT point;
};

// A tour holds at most this many points (PTZ_TOUR.points), a channel at most
// this many presets and tours (PTZ_PRESET_LIST.points, PTZ_TOUR_LIST.tours).
constexpr int kPtzMaxTourPoints = 64;
constexpr int kPtzMaxPresets = 256;
constexpr int kPtzMaxTours = 32;
