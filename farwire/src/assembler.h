// Cuts received bytes into message objects and hands them to a listener.
#pragma once

#include "message.h"

#include <memory>

namespace farwire {

class ICmdListener {
public:
    // Codes of OnParseError.
    static constexpr int kNotYet = 1;    // the buffered bytes do not (yet) form a message
    static constexpr int kOverflow = 2;  // the buffer would overflow; its bytes were dropped
    static constexpr int kMalformed = 3; // a text that is no message, or one that does not decode; skipped

    virtual ~ICmdListener() = default;
    virtual int OnCommand(int tag, int connection, CQXMessage* message) = 0;
    virtual int OnLargeCommand(int tag, int connection, CQXMessage* message, const char* body, int length) { return 0; }
    virtual int OnParseError(int tag, int connection, int code) { return 0; }
};

class CmdAssembler {
public:
    static constexpr int kBufferSize = 65536;
    static constexpr int kLargeCapacity = 2 * 1024 * 1024;

    CmdAssembler(int tag, int connection, ICmdListener* listener);
    ~CmdAssembler();
    CmdAssembler(const CmdAssembler&) = delete;
    CmdAssembler& operator=(const CmdAssembler&) = delete;

    // Takes a block of received bytes; blocks larger than the buffer are
    // taken in pieces.
    void Feed(const char* data, int length);

    int fill() const { return fill_; }
    bool HasPendingMessage() const { return pendingMessage_ != nullptr; }

private:
    void FeedBlock(const char* data, int length);
    // Decodes the buffered messages from `pos` on, moving `pos` past each
    // one it hands to the listener.
    void ParseBuffered(int& pos);
    // Drops the first `pos` buffered bytes.
    void Consume(int pos);
    // Adds body bytes to the pending large message; answers the bytes used.
    int TakeLargeBody(const char* data, int length);
    // Where the next message may start after a refused head at `pos`.
    int NextStartLine(int pos) const;
    // Skips what cannot be decoded at `pos`: bytes that are no message, or a
    // message whose framing is whole but whose content its class refused.
    // Answers the position to go on from, or -1 when the text at `pos` is
    // not whole yet.
    int SkipUndecodable(int pos);
    // Drops bytes that belong to a skipped message; answers the bytes used.
    int TakeSkipped(int length);

    int tag_;
    int connection_;
    ICmdListener* listener_;
    std::unique_ptr<char[]> buffer_; // kBufferSize bytes and a terminating NUL
    int fill_ = 0;
    std::unique_ptr<char[]> largeBody_;
    int largeCapacity_ = kLargeCapacity;
    int largeFill_ = 0;
    CQXMessage* pendingMessage_ = nullptr;
    int skipRemaining_ = 0; // bytes of a skipped message still to arrive
};

} // namespace farwire
