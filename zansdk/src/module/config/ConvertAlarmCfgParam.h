// Alarm inputs, alarm outputs and event handling, each in an older and a
// newer form.
#pragma once

#include <cstdint>

#include "CfgLayout.h"

namespace zcfg {

int ConvertCfg4103(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4186(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4104(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4187(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4109(uint8_t* wire, uint8_t* zxr, uint32_t direction);
int ConvertCfg4193(uint8_t* wire, uint8_t* zxr, uint32_t direction);

// -2 for a code this family does not own.
int ConvertAlarmCfgByCode(uint32_t code, uint8_t* wire, uint8_t* zxr, uint32_t direction, uint32_t version);
const Layout* AlarmCfgLayout(uint32_t code);

// Older to newer caller records for the fallbacks (direction 1: older to
// newer). 0, or -1 with the last error set.
int ConvertOldCfg114To1024(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg116To1026(uint8_t* older, uint8_t* newer, uint32_t direction);
int ConvertOldCfg126To1034(uint8_t* older, uint8_t* newer, uint32_t direction);

} // namespace zcfg
