// The hardware player: IPlayerInterface over the decode-card library. The
// card decodes and shows the stream; each player occupies one channel of
// the card. The process-wide card state (channel table, open flag, the
// DirectDraw values waiting for the card, the last card answer) lives here
// with the card-level functions that open and close the card.
//
// Nothing in the SDK opens the card: until CardInitDecDevice succeeds the
// channel table is empty and every creation fails with error 4.
#pragma once

#include <cstdint>

#include "PlayerInterface.h"

inline constexpr uint32_t kHardErrChannel = 4;
inline constexpr uint32_t kHardErrEntryMissing = 67;
inline constexpr uint32_t kHardErrCardFailed = 68;

// channelIndex < 0: the first free channel; otherwise that channel (shared
// when in use). Null with error 4 when there is none.
IPlayerInterface* CreateHardDecodePlayer(int channelIndex);
// 0, or -1 with error 17 for null or a player of another kind.
int DestroyHardDecodePlayer(IPlayerInterface* player);

int CardInitDecDevice(int32_t* channelCount);
int CardReleaseDecDevice();
int CardInitDirectDraw(int32_t first, int32_t second);
int CardReleaseDirectDraw();
int CardRefreshSurface();
int CardRestoreSurface();
int CardClearSurface();
int CardResetDsp(int channelIndex);
int CardSetDspDeadlockMsg(uint32_t first, uint32_t second);
int CardGetDeviceSerialNo(int channelIndex, uint8_t* buffer);

// For tests and diagnostics: channels in the table, and whether one is in use.
int CardChannelCount();
bool CardChannelInUse(int channelIndex);

// A session's player by its decoder kind: 1 the hardware player on
// `channelIndex`, anything else the software player. The destruction
// matches the player's own kind.
IPlayerInterface* CreateSessionPlayer(int32_t decoderKind, int channelIndex);
int DestroySessionPlayer(IPlayerInterface* player);
