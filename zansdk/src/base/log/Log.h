// The SDK's diagnostic log as its callers see it: levels, results and the
// process-wide functions. Every output starts switched off, and while none
// is on WriteLog returns LOG_ERR_NO_OUTPUT without formatting anything.
#pragma once

#include <cstdint>

enum LogLevel : int {
    LOG_LEVEL_DISABLE = 0,
    LOG_LEVEL_ERR = 1,
    LOG_LEVEL_DBG = 2,
    LOG_LEVEL_INF = 3,
};

enum LogOutputKind : int {
    LOG_OUTPUT_STDOUT = 0,
    LOG_OUTPUT_DEBUGGER = 1,  // the debug channel: stderr
    LOG_OUTPUT_FILE = 2,
};

enum LogResult : int {
    LOG_OK = 0,
    LOG_ERR_CREATE = -1,     // the ring or the writer thread cannot be created
    LOG_ERR_CLOSED = -2,     // the log is closed, or the writer stopped meanwhile
    LOG_ERR_LEVEL = -3,      // level above the threshold (or without a name)
    LOG_ERR_RING_FULL = -4,  // the line is longer than the free part of the ring
    LOG_ERR_NO_OUTPUT = -5,  // no output is on
    LOG_ERR_PARAM = -6,      // null source file or format; bad output kind or directory
    LOG_ERR_FORMAT = -7,     // the line does not fit into kLogMaxLine bytes
    LOG_ERR_FILE = -8,       // the log file cannot be created
};

// SDK version word written as "SDK V4.2.1.2" at the top of each log run.
constexpr uint32_t kLogSdkVersion = 0x04020102;
constexpr uint32_t kLogRingSize = 0x200000;
// A line with its CR LF and terminating zero.
constexpr uint32_t kLogMaxLine = 10240;

// The process-wide log module (LogModule.h) behind these functions.
int WriteLog(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void SetLogLevel(int level);
int EnableLogOutput(int kind, const char* directory, uint32_t sizeLimit, int cyclic);
int DisableLogOutput(int kind);
void LogReopen();
void LogClose();

// WriteLog with the caller's source position.
#define SDK_LOG(level, ...) WriteLog((level), __FILE__, __LINE__, __VA_ARGS__)
