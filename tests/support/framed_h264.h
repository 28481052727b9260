// H.264 samples in the common frame format: an Annex-B file cut into its
// access units along ffprobe's packet lines, and the two video frame headers
// (00 00 01 FD key frame, 00 00 01 FC other frame) built byte by byte with
// every field given by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvex::test {

struct CommandResult;

// One access unit as ffprobe cut it.
struct AccessUnit {
    std::string bytes;
    bool key = false;
};

// The access units of the Annex-B file at `path`, in order. Packets that
// reach past the end of the file are left out. `probe`, when given, receives
// ffprobe's result so the caller can check its exit code.
std::vector<AccessUnit> SplitH264(const std::string& path, CommandResult* probe = nullptr);

void PutLe32(std::string& out, uint32_t v);

// The 32-bit frame time: years since 2000, month, day, hour, minute, second.
uint32_t PackTime(int y, int mo, int d, int h, int mi, int s);

// 00 00 01 FD, version 2, the rate byte as given, width/8, height/8, the
// time word, the payload's length (both little-endian), then the payload.
std::string KeyFrame(const std::string& payload, uint8_t rateByte, int width, int height, uint32_t time);

// 00 00 01 FC, the payload's length (little-endian), then the payload.
std::string VideoFrame(const std::string& payload);

// Every unit wrapped: key units with KeyFrame's header, the others with
// VideoFrame's.
std::string FrameUnits(const std::vector<AccessUnit>& units, uint8_t rateByte, int width, int height, uint32_t time);

} // namespace halvex::test
