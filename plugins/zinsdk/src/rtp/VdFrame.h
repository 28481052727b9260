// The frame under construction: its header and payload are written into
// pooled buffers (at most 512 KB each) and delivered as those buffers.
#pragma once

#include "Packet.h"

#include <cstdint>
#include <vector>

enum FRAME_KIND : uint8_t {
    FRAME_KIND_OTHER = 0,
    FRAME_KIND_KEY = 1,
    FRAME_KIND_NONE = 255, // nothing usable
};

class CVdFrame {
public:
    static constexpr int kMaxBuffer = 0x80000;

    CVdFrame();
    virtual ~CVdFrame();
    CVdFrame(const CVdFrame&) = delete;
    CVdFrame& operator=(const CVdFrame&) = delete;

    // Starts a frame: kind decides the header (16-byte key frame header or
    // 8-byte other), frameLen is the payload size the buffers are sized for;
    // a push beyond it fails.
    void Begin(FRAME_KIND kind, int frameRate, int width, int height, int frameLen);
    // The picture size for a header that has not been written yet.
    void SetSize(int width, int height);
    // Copies bytes into the frame's buffers. False when the size estimate
    // would be exceeded or the pool has no buffer: the frame is then broken
    // and must not be delivered.
    bool pushData(const uint8_t* bytes, int length);
    // Closes the frame: the header receives the payload length; a frame
    // without payload becomes FRAME_KIND_NONE unless it is a key frame.
    void Finalise();
    // Releases every buffer; the frame becomes FRAME_KIND_NONE.
    void Reset();

    FRAME_KIND Kind() const { return m_type; }
    int PayloadLength() const { return m_use_len; }
    const std::vector<CPacket*>& Buffers() const { return m_list; }

private:
    bool NextBuffer(int bytes);

    std::vector<CPacket*> m_list;
    CPacket* m_current = nullptr;
    uint8_t m_headerPending = 0;
    int m_width = -1;
    int m_height = -1;
    int m_frameRate = 25;
    int m_FrameLen = 0;
    int m_use_len = 0;
    FRAME_KIND m_type = FRAME_KIND_NONE;
};
