// Diagnostic lines of the depacketizer and of the buffer pool. A plug-in must
// not write into the terminal of the program that loads it: without a sink
// the lines go to stderr only while the environment variable ZINSDK_DEBUG
// holds a value other than "" or "0", and are dropped otherwise. A process
// may route them elsewhere, e.g. a test that wants to read them.
#pragma once

enum RtpLogChannel : int {
    RTP_LOG_STREAM = 0, // depacketizer, frame builder
    RTP_LOG_POOL = 1,   // buffer pool
};

using RtpLogSink = void (*)(int channel, const char* line);

// Replaces the sink of every channel; null restores the default above.
void SetRtpLogSink(RtpLogSink sink);

void RtpLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PoolLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
