// Request links on the simulated device: one request (backup, mail test,
// expand, fast configuration, network flow, inquest, picture and audio
// transfers) is answered and its connection stays open. The device then
// sends the status frames a test hands it, [BE u32 length][BE u32 status]
// [payload], and reads what the client sends on the link: upload chunks in
// one of two length forms, each stored so a test can compare them with what
// was sent. It can answer every chunk with a status frame of its own (the
// device's acknowledgement) and send a first frame as soon as the link is up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

// Device commands of the request links.
inline constexpr uint32_t kCmdEmailTest = 0x111081;
inline constexpr uint32_t kCmdBackupType1 = 0x1110E0;
inline constexpr uint32_t kCmdBackupType2 = 0x1110E1;
inline constexpr uint32_t kCmdBackupType3 = 0x1110E2;
inline constexpr uint32_t kCmdBackupType4 = 0x30D2C;
inline constexpr uint32_t kCmdBackupType5 = 0x116018;
inline constexpr uint32_t kCmdExpand = 0x111115;
inline constexpr uint32_t kCmdFastConfig = 0x111106;
inline constexpr uint32_t kCmdNetworkFlow = 0x111145;
inline constexpr uint32_t kCmdInquestPlain = 0x30D09;
inline constexpr uint32_t kCmdInquestValue = 0x30D20;
inline constexpr uint32_t kCmdInquestParam = 0x113014;
inline constexpr uint32_t kCmdPicUpload = 0x11131A;
inline constexpr uint32_t kCmdPicPreviewOld = 0x1119B0;
inline constexpr uint32_t kCmdPicPreview = 0x1119D0;
inline constexpr uint32_t kCmdAudioUpload = 0x111249;
inline constexpr uint32_t kCmdAudioDownload = 0x11124A;

// A status frame: the length word counts the 8 header bytes.
std::vector<uint8_t> StatusFrame(uint32_t status, const std::vector<uint8_t>& payload = {});

// How the client frames what it sends after the request.
enum class ChunkForm {
    None,              // bytes are kept, not split
    PayloadLength,     // [BE u32 n][n bytes]
    LengthWithItself,  // [BE u32 n + 4][n bytes]
};

class RequestService {
public:
    // Installs handlers for `commands` on `device`, which must outlive the service.
    RequestService(Device& device, const std::vector<uint32_t>& commands);
    ~RequestService();
    RequestService(const RequestService&) = delete;
    RequestService& operator=(const RequestService&) = delete;

    // Status and body of the next replies (default 1, empty).
    void SetReplyStatus(uint32_t status);
    void SetReplyBody(std::vector<uint8_t> body);
    void SetChunkForm(ChunkForm form);
    // A frame sent once the link is up, and one after every chunk taken
    // (none by default). `lastAck` replaces the acknowledgement of the chunk
    // that completes `expectedBytes` of data.
    void SetFirstFrame(std::optional<std::vector<uint8_t>> frame);
    void SetChunkAck(std::optional<std::vector<uint8_t>> ack, uint64_t expectedBytes = 0,
                     std::optional<std::vector<uint8_t>> lastAck = std::nullopt);

    // Stops or resumes reading what the client sends on the open links; the
    // links stay open and queued frames still go out. With a receive buffer
    // set (bytes, 0: the system's), links opened afterwards take no more
    // than about that much unread before the client's sends stall.
    void PauseReading(bool paused);
    void SetReceiveBuffer(int bytes);

    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool SendStatus(uint32_t status, const std::vector<uint8_t>& payload = {});
    void DropChannels();

    int OpenChannels() const;
    int ChannelsOpened() const;
    bool WaitForChannels(int opened, std::chrono::milliseconds timeout) const;
    bool WaitForClosed(std::chrono::milliseconds timeout) const;
    std::vector<Request> Requests() const;
    // Chunks of data the client sent (without their length words), in order.
    std::vector<std::vector<uint8_t>> Chunks() const;
    // The raw length words as they came, one per chunk.
    std::vector<uint32_t> ChunkLengthWords() const;
    bool WaitForChunks(size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace devsim
