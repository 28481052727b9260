#include "monitor/PushSessionStarters.h"

uint8_t StartPushedPreview(const PushPreviewRequest&, int*)
{
    return kPushStatusModuleRefused;
}
