// Diagnostic lines of the depacketizer (standard output) and of the buffer
// pool (standard error). A process may route them elsewhere, e.g. a test
// that wants to read them.
#pragma once

enum RtpLogChannel : int {
    RTP_LOG_STREAM = 0, // depacketizer, frame builder: standard output
    RTP_LOG_POOL = 1,   // buffer pool: standard error
};

using RtpLogSink = void (*)(int channel, const char* line);

// Replaces the sink of every channel; null restores the standard streams.
void SetRtpLogSink(RtpLogSink sink);

void RtpLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PoolLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
