// The wave layer's reports to its host (see WaveSetHost in Wave.h).
#pragma once

#include <cstdint>

enum WaveLogLevel : int {
    WAVE_LOG_ERR = 1,
    WAVE_LOG_DBG = 2,
    WAVE_LOG_INF = 3,
};

void WaveReportError(uint32_t code);
// Formats only when the host takes log lines.
void WaveLog(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define WAVE_LOG(level, ...) WaveLog((level), __FILE__, __LINE__, __VA_ARGS__)
