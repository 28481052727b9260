// Voice talks against tools/httpsim under load: the full talk table, stops
// that race capture callbacks and each other, and talks beside transfer jobs.
// Built under ThreadSanitizer these are the race checks of the talk path.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "AudioCodecs.h"
#include "LastError.h"
#include "Rivulet.h"
#include "httpsim_process.h"
#include "testsupport.h"
#include "wave/Wave.h"

using halvex::test::HasProgram;
using halvex::test::ReadFile;
using halvex::test::RunCommand;
using halvex::test::TempDir;
using halvex::test::WaitUntil;
using halvex::test::WriteFile;

namespace {

std::string Curl(const std::string& url)
{
    return RunCommand({"curl", "-s", "--max-time", "5", url}).output;
}

size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char((7 * i + 3) % 251);
    return data;
}

class RivuletTalkLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasProgram("curl"))
            HALVEX_PEER_MISSING("curl");
        ASSERT_NE(sim.port, 0);
    }

    int StartTalk(const std::string& id, int type = 1)
    {
        const std::string q = "?id=" + id;
        return Ondrel_StartVoiceTalk(sim.Url("/talk/open" + q).c_str(), sim.Url("/talk/close" + q).c_str(),
                                     sim.Url("/talk/data" + q).c_str(), nullptr, type);
    }
    struct Talk {
        std::string events;
        size_t bytes = 0;
    };
    // Every talk the device has seen, by id, in one request.
    std::map<std::string, Talk> All()
    {
        std::map<std::string, Talk> talks;
        std::istringstream lines(Curl(sim.Url("/talk/all")));
        std::string id;
        Talk t;
        while (lines >> id >> t.events >> t.bytes)
            talks[id] = t;
        return talks;
    }
    // Waits until `pred` holds for every one of `ids`.
    bool AllTalks(const std::vector<std::string>& ids, const std::function<bool(const Talk&)>& pred)
    {
        return WaitUntil(
            [&] {
                const auto talks = All();
                for (const auto& id : ids) {
                    const auto it = talks.find(id);
                    if (it == talks.end() || !pred(it->second))
                        return false;
                }
                return true;
            },
            std::chrono::seconds(15));
    }
    // The device saw the data PUT end: the talk closed its send side.
    static bool Ended(const Talk& t) { return t.events.find("put-end") != std::string::npos; }

    TempDir dir;
    HttpSimProcess sim;
};

}  // namespace

TEST_F(RivuletTalkLoad, ThirtyTwoTalksAtOnceAndAThirtyThirdRefused)
{
    setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
    std::vector<std::string> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back("t" + std::to_string(i));
        ASSERT_EQ(StartTalk(ids.back()), i) << rivulet::GetLastError();
    }
    // A full table refuses before any request, and leaves the last error.
    rivulet::SetLastError(4711);
    EXPECT_EQ(StartTalk("t32"), -1);
    EXPECT_EQ(rivulet::GetLastError(), 4711);
    // Every talk sends its audio.
    EXPECT_TRUE(AllTalks(ids, [](const Talk& t) { return t.bytes >= 640; }));
    // Stopped from four threads at once; each talk closes once.
    std::vector<std::thread> stoppers;
    for (int t = 0; t < 4; ++t)
        stoppers.emplace_back([t] {
            for (int i = t; i < 32; i += 4)
                Ondrel_StopVoiceTalk(i);
        });
    for (auto& s : stoppers)
        s.join();
    ASSERT_TRUE(AllTalks(ids, [](const Talk& t) { return Ended(t) && t.events.find("close") != std::string::npos; }));
    const auto talks = All();
    EXPECT_EQ(talks.count("t32"), 0u);
    for (const auto& id : ids)
        EXPECT_EQ(Count(talks.at(id).events, "close"), 1u) << id;
    // The slots are free again.
    const int again = StartTalk("again");
    EXPECT_EQ(again, 0);
    EXPECT_EQ(Ondrel_StopVoiceTalk(again), 0);
}

// Stops land at varying points of the 40 ms capture cycle, some from two
// threads at once: the device only ever receives whole 320-byte pieces, and
// one close per talk.
TEST_F(RivuletTalkLoad, StopDuringCaptureLeavesWholePieces)
{
    std::string mic(16000 * 10, '\0');
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] = char((i * 37) & 0xFF);
    WriteFile(dir.file("mic.raw"), mic);
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("mic.raw").c_str(), 1);
    setenv("ZANSDK_AUDIO_PLAYBACK_FILE", dir.file("played.wav").c_str(), 1);
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE(cycle);
        const std::string id = "c" + std::to_string(cycle);
        const int index = StartTalk(id);
        ASSERT_GE(index, 0) << rivulet::GetLastError();
        // Capture runs: the first pieces went out.
        ASSERT_TRUE(AllTalks({id}, [](const Talk& t) { return t.bytes > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * cycle));
        if (cycle % 3 == 2) {
            std::atomic<int> stopped{0};
            auto stop = [&] { stopped += Ondrel_StopVoiceTalk(index) == 0 ? 1 : 0; };
            std::thread other(stop);
            stop();
            other.join();
            EXPECT_GE(stopped.load(), 1);
        } else {
            ASSERT_EQ(Ondrel_StopVoiceTalk(index), 0);
        }
        ASSERT_TRUE(AllTalks({id}, &Ended));
        const Talk talk = All()[id];
        EXPECT_EQ(talk.bytes % 320, 0u) << talk.bytes;
        EXPECT_EQ(Count(talk.events, "close"), 1u) << talk.events;
    }
}

// Talks start and stop on two threads while downloads run on two others.
TEST_F(RivuletTalkLoad, JobsAndTalksInParallel)
{
    setenv("ZANSDK_AUDIO_BACKEND", "silent", 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const std::string id = "p" + std::to_string(t) + "_" + std::to_string(i);
                const int index = StartTalk(id, t == 0 ? 1 : 3);
                if (index < 0) {
                    ++failures;
                    continue;
                }
                if (!AllTalks({id}, [](const Talk& talk) { return talk.bytes > 0; }))
                    ++failures;
                Ondrel_StopVoiceTalk(index);
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                const std::string file = dir.file("d" + std::to_string(t) + "_" + std::to_string(i));
                const int index = Ondrel_StartDownload(sim.Url("/file?size=300000").c_str(), nullptr, file.c_str(),
                                                       nullptr);
                if (index < 0) {
                    ++failures;
                    continue;
                }
                int status = -1, percent = 0;
                if (!WaitUntil([&] {
                        Ondrel_GetDownloadStatus(index, &status, &percent);
                        return percent == 100 || status > 0;
                    },
                                std::chrono::seconds(10)) ||
                    status != 0)
                    ++failures;
                Ondrel_StopDownload(index);
                if (ReadFile(file) != Pattern(300000))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> ids;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 4; ++i)
            ids.push_back("p" + std::to_string(t) + "_" + std::to_string(i));
    ASSERT_TRUE(AllTalks(ids, &Ended));
    // Whole pieces only: 320 bytes for G.711, 80 for ADPCM.
    for (const auto& [id, talk] : All())
        EXPECT_EQ(talk.bytes % (id[1] == '0' ? 320 : 80), 0u) << id;
}

namespace {

// The wave clock at 50 times real time: capture produces 400 KB/s of
// G.711, enough to fill the socket buffers in about a second.
class FastClock final : public IWaveClock {
public:
    int64_t NowUs() override
    {
        return 50 * std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    }
    int64_t MaxWaitUs() override { return 200; }
};

}  // namespace

// A device that reads slowly for its first three seconds while the capture
// runs fast: the socket buffers fill, pieces that cannot go out are dropped
// whole, and the device never receives a partial frame. Every 40 ms piece of
// the microphone is one µ-law code throughout, and consecutive pieces have
// different codes: a partial or shifted piece would show up as a mixed
// frame. (A plain socket reports room only once half its buffer is free, so
// a 320-byte piece in practice goes out whole or not at all.)
TEST_F(RivuletTalkLoad, SlowReaderNeverReceivesAPartialFrame)
{
    // 127 codes, each decoded to the level that encodes back to it.
    std::unique_ptr<rivulet::AudioDecoder> dec(rivulet::CreateAudioDecoder(1));
    ASSERT_EQ(dec->Init(64000), 0);
    std::vector<int16_t> levels;
    for (int code = 0x80; code < 0xFF; ++code) {
        const uint8_t in = uint8_t(code);
        int16_t pcm[1];
        uint32_t n = 0;
        ASSERT_EQ(dec->Decode(&in, 1, pcm, &n), 0);
        levels.push_back(pcm[0]);
    }
    dec->Release();
    const size_t pieces = 6000;  // 240 s of audio, about 5 s at the fast clock
    std::vector<int16_t> mic(pieces * 320);
    for (size_t k = 0; k < pieces; ++k)
        std::fill(mic.begin() + long(k * 320), mic.begin() + long((k + 1) * 320), levels[k % levels.size()]);
    WriteFile(dir.file("mic.raw"), std::string(reinterpret_cast<const char*>(mic.data()), mic.size() * 2));
    setenv("ZANSDK_AUDIO_BACKEND", "file", 1);
    setenv("ZANSDK_AUDIO_CAPTURE_FILE", dir.file("mic.raw").c_str(), 1);
    setenv("ZANSDK_AUDIO_PLAYBACK_FILE", dir.file("played.wav").c_str(), 1);

    FastClock clock;
    WaveSetClock(&clock);
    const int index = Ondrel_StartVoiceTalk(sim.Url("/talk/open?id=slow").c_str(),
                                            sim.Url("/talk/close?id=slow").c_str(),
                                            sim.Url("/talk/data?id=slow&slow=300&slowfor=3000").c_str(), nullptr, 1);
    ASSERT_GE(index, 0) << rivulet::GetLastError();
    // Past the slow phase, the device reads at full speed again.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(AllTalks({"slow"}, [&](const Talk& t) {
        return std::chrono::steady_clock::now() - t0 > std::chrono::seconds(4) && t.bytes > 0;
    }));
    ASSERT_EQ(Ondrel_StopVoiceTalk(index), 0);
    WaveSetClock(nullptr);
    ASSERT_TRUE(AllTalks({"slow"}, &Ended));

    const std::string received = Curl(sim.Url("/talk/received?id=slow"));
    ASSERT_GE(received.size(), 320u);
    ASSERT_EQ(received.size() % 320, 0u);
    size_t gaps = 0;
    int previous = -1;
    for (size_t at = 0; at < received.size(); at += 320) {
        const uint8_t code = uint8_t(received[at]);
        // Each frame holds one code. Its neighbour may hold the same one
        // (the silence after the microphone file ends, or a drop of a whole
        // cycle of codes), so only the frame itself is looked at.
        ASSERT_EQ(received.compare(at, 320, std::string(320, received[at])), 0) << "mixed frame at " << at;
        ASSERT_GE(code, 0x80);
        if (previous >= 0 && code != 0x80 + (previous - 0x80 + 1) % 127)
            ++gaps;
        previous = code;
    }
    std::printf("slow reader: %zu whole frames received, %zu gaps where pieces were dropped\n",
                received.size() / 320, gaps);
    EXPECT_GT(gaps, 0u) << "the slow phase never made the talk drop a piece";
}
