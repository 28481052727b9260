// Fake converter: entries answer 0 (success) unless scripted.
#include "fake_common.h"

#define ENTRY(name)                                      \
    FAKE_API int name(void*, void*, void*, void*)        \
    {                                                    \
        Record(#name);                                   \
        return static_cast<int>(Answer(#name, 0));       \
    }

ENTRY(MORVEX_Create)
ENTRY(MORVEX_Start)
ENTRY(MORVEX_RegisterOutputDataCallBack)
ENTRY(MORVEX_InputData)
ENTRY(MORVEX_Stop)
ENTRY(MORVEX_Release)
ENTRY(MORVEX_AutoSwitch)
#ifndef FAKE_PARTIAL
ENTRY(MORVEX_ManualSwitch)
#endif
