// What the talk and the broadcast sessions share about their link to a
// device: the coding the device talks in, opening the talk link with its
// start command, and closing it.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/CommandInterface.h"

// The coding the device uses on `voiceChannel` (its answer to the audio-type
// query, normalised); the wide-band coding when it gives none.
uint8_t QueryAudioStreamType(int userId, int32_t voiceChannel);

// Opens a talk link (`talkCommand`) to the user's device; its id is in
// `linkId` as soon as it exists. Over a device-opened socket (`attached`)
// that is all. Otherwise the talk command goes out with the voice channel;
// when the device no longer knows the user, the user logs in again and the
// link is opened anew (kMaxCommandReLogons times at most). 0 once open; -1
// when no connection came up; -2 when the device refused the start (the
// link closed, the error set, its answer's status in *refusedStatus).
int OpenTalkLink(int userId, uint32_t talkCommand, int32_t voiceChannel, bool attached, int socket,
                 RecvDataCallBack callback, void* user, std::atomic<int>& linkId, uint32_t* refusedStatus);

// Stops and closes the link whose id `linkId` holds, if any; -1 is left in
// its place.
void CloseTalkLink(std::atomic<int>& linkId);
