// The ability half of the SDK's device-ability export: after the export has
// asked the device, this step describes the device, gathers what the device
// could give (XML, per-channel compression records, the decoder or
// video-platform record) and lets GetAbilityXml build the section.
#pragma once

#include <cstdint>
#include <functional>

// What the step needs from the export's device exchange. Every call goes
// through the export's internal paths and answers false with the SDK's last
// error in *error when the device gave nothing.
struct AbilityExchange {
    // A configuration record through the internal path of the configuration
    // export (command 1100: 180 bytes; command 1062: 50792 bytes).
    std::function<bool(uint32_t command, void* record, uint32_t size, uint32_t* error)> getConfig;
    // The device's XML answer to one ability type; *length its length.
    std::function<bool(uint32_t type, const char* input, uint32_t inputLen, char* out, uint32_t outSize,
                       uint32_t* length, uint32_t* error)>
        askXml;
    // SDK ability 1024 for one channel: one 160232-byte record.
    std::function<bool(int32_t channel, void* record, uint32_t* error)> fetchCompress;
    // The 1184-byte decoder record and the 25624-byte video-platform record.
    // A decoder record whose request failed leaves that request's error in
    // *error; one that could not be made of an answer leaves 0.
    std::function<bool(void* record, uint32_t* error)> buildDecoder;
    std::function<bool(void* record, uint32_t* error)> buildVideoPlatform;
};

// The step did not run: the export keeps its own result.
inline constexpr int kAbilityStepNotRun = -1;

// Runs after the export's exchange, successful or not. `answered` tells
// whether the device answered; `answerLen` is the answer's length in
// `outBuf`; `lastError` the SDK's last error after the exchange. Gives
// kAbilityStepNotRun when the merge is off, the type is not one of 1-5, 7-9,
// 12-17 and 609, or the last error is 17; otherwise 0 (the output buffer
// holds the NUL-terminated section: the export returns TRUE) or the code
// that becomes the SDK's last error (the export returns FALSE); for the
// decoder that is also the error of a failed second request.
int RunAbilityDeviceStep(uint32_t type, const char* inBuf, uint32_t inLen, char* outBuf, uint32_t outSize,
                         bool answered, uint32_t answerLen, uint32_t lastError, const AbilityExchange& exchange);

// True when byte 0 of the SDK's local configuration block is set.
bool AbilityMergeSwitchedOn();
