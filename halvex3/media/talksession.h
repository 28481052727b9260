// CTalkSession: voice talk with one device. The player library captures the
// PC microphone; each captured buffer is coded in the talk type's format
// (PCM, G.711 A-law or mu-law), wrapped in an audio frame of the common
// format and sent with the plug-in's talk export. The device's own audio
// comes back through the plug-in's talk callback and is played on a talk
// port of the player library (100 for talk type 0, else 99).
//
// Threads: Start and Stop run on the talk module's thread. The capture
// callback runs on the player library's capture thread and the talk callback
// on the plug-in's receive thread; both read only the atomic handle, port,
// key and format fields. Stop closes the microphone first, which joins the
// capture thread, so no captured buffer is handled after Stop returns.
#pragma once

#include "data/deviceinfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CTalkSession {
public:
    // Audio frame: 00 00 01 F0, codec, 2, payload length (16-bit LE).
    static constexpr int kFrameHeader = 8;
    static constexpr int kSendBufferBytes = 4096;
    static constexpr int kMaxPayload = kSendBufferBytes - kFrameHeader;

    // What a talk type selects.
    struct TypeInfo {
        int port;          // player port of the device's audio
        int captureBytes;  // length of each captured buffer
        int codec;         // codec byte; -1: an empty frame (length 0) is sent
    };
    // `bits` is the talk format's bits per sample (picks PCM codec 7 or 12).
    static TypeInfo InfoForType(int talkType, int bits);
    // Bits per sample of a talk format entry: word 1, else word 3, else 16.
    static int FormatBits(const uint8_t entry[16]);

    CTalkSession();
    // Stops a running talk.
    ~CTalkSession();
    CTalkSession(const CTalkSession&) = delete;
    CTalkSession& operator=(const CTalkSession&) = delete;

    // Set by the talk module before Start: the request's payload integer 0
    // selects the talk type (2 = A-law, the type the menu starts with).
    void SetTalkType(int type) { m_talkType = type; }
    void SetDeviceId(int32_t id) { m_deviceId = id; }
    int TalkType() const { return m_talkType; }
    int32_t DeviceId() const { return m_deviceId; }
    int TalkHandle() const { return m_handle.load(); }
    int TalkPort() const { return m_port.load(); }

    // False when the device is unknown, not logged in, has no talk format,
    // or the microphone, the talk stream or the plug-in's talk fails; what
    // was started before is undone.
    bool Start();
    // Always true.
    bool Stop();

    static void OnMicrophoneData(char* data, int length, void* user);
    static void OnTalkData(int talkHandle, char* data, int length, uint8_t flag, void* user);

    // Builds the frames of one captured buffer into `out` (at most
    // kMaxPayload payload bytes each; a longer buffer gives several frames).
    // Each frame is handed to `send` with the length to pass. The captured
    // bytes are never changed.
    using FrameSink = std::function<void(char* frame, int length)>;
    static void BuildFrames(int talkType, int bits, const char* data, int length, std::vector<char>& buffer,
                            const FrameSink& send);

private:
    void SendMicrophoneData(const char* data, int length);
    void InputTalkData(int talkHandle, char* data, int length);

    int m_talkType = 2;
    int32_t m_deviceId = 0;
    std::atomic<int> m_handle{0};
    std::atomic<int> m_port{100};
    DEVICE_INFO m_device{};
    bool m_deviceKnown = false;
    // What this session opened, so that Stop closes nothing of another's.
    bool m_micOpen = false;
    bool m_streamOpen = false;
    // Read by the capture and receive threads.
    std::atomic<int> m_fac{-1};
    std::atomic<int> m_sampleRate{0};
    std::atomic<int> m_bits{0};
    uint8_t m_format[16] = {};
    // Used by the capture thread only.
    std::vector<char> m_sendBuffer;
};
