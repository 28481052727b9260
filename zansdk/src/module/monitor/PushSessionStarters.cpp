#include "monitor/PushSessionStarters.h"

// The engines of these sessions take no device-opened connection yet: each
// kind answers "module refused" until its engine offers a pushed start.

uint8_t StartPushedFileSearch(const PushPlainRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedLogSearch(const PushPlainRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedSerial(const PushPlainRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedFormat(const PushPlainRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedUpgrade(const PushPlainRequest&, bool* resume)
{
    *resume = false;
    return kPushStatusModuleRefused;
}

uint8_t StartPushedLongConfig(const PushPlainRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedAlarm(int32_t, uint32_t, int)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedVoice(const PushVoiceRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedPlayback(const PushPlaybackRequest&)
{
    return kPushStatusModuleRefused;
}

uint8_t StartPushedPictureView(const PushPictureViewRequest&)
{
    return kPushStatusModuleRefused;
}
