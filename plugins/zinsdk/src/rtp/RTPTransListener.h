// Receives the finished frames of one live stream in the common stream
// format, possibly in several calls per frame (the header starts the first).
#pragma once

class RTPTransListener {
public:
    virtual ~RTPTransListener() = default;
    virtual void OnFrame(int dataType, char* buffer, int length) = 0;
};
