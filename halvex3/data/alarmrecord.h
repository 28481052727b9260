// ALARM_RECORD: one entry of the alarm and operation list, as the runtime
// registry's pool hands it out and the log database stores and returns it.
#pragma once

#include <cstdint>
#include <ctime>

struct ALARM_RECORD {
    uint32_t nId;         // given by the pool, kept for the record's life
    int32_t lDevId;       // device identifier
    uint8_t byChannel;
    uint8_t byAlarmType;  // alarm class; 10 for an operation or system text
    uint8_t byAlarmFlag;  // 1 for an alarm
    uint8_t byFree;       // 1 while the record lies in the pool's free list
    int64_t tTime;        // seconds since 1970
};
static_assert(sizeof(ALARM_RECORD) == 24);
