// One owner of the microphone in the process: a talk session under its voice
// handle (0..511) or the broadcast engine under kAudioInCastOwner.
#pragma once

#include <cstdint>

inline constexpr int32_t kAudioInCastOwner = 512;
inline constexpr uint32_t kErrAudioMonopolized = 69;

// 0, or -1 with error 69 when another owner holds it.
int EnterAudioIn(int32_t owner);
// 0, or -1: error 12 when nobody holds it, 69 when another owner does.
int LeaveAudioIn(int32_t owner);
// The current owner, -1 when free.
int32_t AudioInOwner();
