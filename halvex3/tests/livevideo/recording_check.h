// Independent checks of what a live session writes: a manual recording in
// the common frame format is stripped of its headers by a small python
// script (not by our reader) and decoded by ffprobe; snapshots are probed.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace lv {

struct RecordingInfo {
    int videoFrames = -1;   // frame headers the file holds
    int decodedFrames = -1; // pictures ffprobe decodes from the stripped stream
    int width = 0, height = 0;
};

inline RecordingInfo CheckRecording(const std::string& recording, const std::string& stripped)
{
    static const char* kStrip = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
pos = video = 0
while pos + 8 <= len(data):
    if data[pos:pos+3] != b'\x00\x00\x01':
        sys.exit('bad start code at %d' % pos)
    kind = data[pos+3]
    if kind == 0xFD:
        hdr, n = 16, struct.unpack_from('<I', data, pos + 12)[0]
    elif kind == 0xFC:
        hdr, n = 8, struct.unpack_from('<I', data, pos + 4)[0]
    elif kind == 0xF0:
        hdr, n = 8, struct.unpack_from('<H', data, pos + 6)[0]
    else:
        sys.exit('bad frame kind at %d' % pos)
    if pos + hdr + n > len(data):
        break  # a frame cut at the end of the file
    if kind != 0xF0:
        out.write(data[pos+hdr:pos+hdr+n])
        video += 1
    pos += hdr + n
print(video)
)PY";
    RecordingInfo info;
    auto r = halvex::test::RunCommand({"/usr/bin/python3", "-c", kStrip, recording, stripped});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (r.exitCode != 0)
        return info;
    info.videoFrames = std::stoi(r.output);
    r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-select_streams", "v",
                                  "-show_entries", "stream=nb_read_frames,width,height", "-of", "csv=p=0",
                                  stripped});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    char comma;
    in >> info.width >> comma >> info.height >> comma >> info.decodedFrames;
    return info;
}

// "codec,width,height" of a picture file as ffprobe sees it.
inline std::string ProbePicture(const std::string& path)
{
    auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                       "-of", "csv=p=0", path});
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return r.exitCode == 0 ? out : "error: " + out;
}

} // namespace lv
