/*
 * Support for the interop tests: Peer starts a program with one pipe on its standard input and
 * another that takes both its standard output and its standard error, and keeps what it writes in
 * a buffer. WaitForLine scans that buffer line by line from a saved position. Wait reaps the child
 * and drains its output, and Kill ends it. The other functions work on the blocks a StreamSink
 * recorded. They split the leading 40-byte type-1 header from the type-4 RTP packets, check RTP
 * headers and sequence continuity, count marker bits, rebuild Annex-B H.264 from the payloads, and
 * run ffprobe or ffmpeg to count or hash decoded frames.
 */
#include "interop_support.h"

#include <csignal>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport.h"

namespace interop {

bool Peer::Start(const std::vector<std::string>& argv)
{
    int inPipe[2];
    int outPipe[2];
    // Both pipes are close-on-exec, so the child keeps only the copies dup2 puts on 0, 1 and 2;
    // dup2 clears that flag on the new descriptors.
    if (argv.empty() || ::pipe2(inPipe, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return false;
    }
    // The pointers refer into argv's strings, which stay alive until execvp replaces the child.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // After the fork the parent closes the child's pipe ends whether or not the fork succeeded.
    // Keeping the write end of outPipe open would stop reads of out_ from ever reaching end of
    // file.
    const pid_t pid = ::fork();
    // In the child, standard error shares the output pipe with standard output, so WaitForLine
    // sees both interleaved; exit code 127 marks a failed exec.
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(outPipe[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (pid < 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        return false;
    }
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    output_.clear();
    // The scan position starts over with the new output, and status_ stays -1 until Wait reaps the
    // child.
    scanned_ = 0;
    status_ = -1;
    return true;
}

// One poll of up to waitMs and at most one read of 4096 bytes. A timeout or poll error adds
// nothing. A read of 0 or an error closes out_ and sets it to -1, which WaitForLine and Wait treat
// as the end of output.
void Peer::ReadAvailable(int waitMs)
{
    if (out_ < 0)
        return;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
        output_.append(buf, size_t(n));
    } else {
        ::close(out_);
        out_ = -1;
    }
}

// scanned_ persists across calls, so each complete line is looked at once; lines without the
// prefix are passed over for good. A trailing partial line waits for its newline. For example,
// with output "a\nready 5\n" and prefix "ready", "a" is skipped, "ready 5" is returned and
// scanned_ becomes 10.
std::string Peer::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t eol;
        while ((eol = output_.find('\n', scanned_)) != std::string::npos) {
            const std::string line = output_.substr(scanned_, eol - scanned_);
            scanned_ = eol + 1;
            // An empty prefix matches any line.
            if (line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return {};
        // Each poll waits at most 200 ms, so the deadline and the end of output are rechecked
        // regularly.
        ReadAvailable(int(std::min<long>(left.count(), 200)));
    }
}

// Polls waitpid without blocking and reads output for 50 ms between checks. This keeps the child
// from blocking on a full pipe. On exit the status is the exit code, or 128 plus the signal
// (SIGKILL gives 137), and later calls return that stored value. On timeout it returns -1 and
// leaves the child running.
int Peer::Wait(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0)
        return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Drains everything left, so Output holds the whole output after Wait returns.
            while (out_ >= 0)
                ReadAvailable(100);
            if (in_ >= 0)
                ::close(in_);
            in_ = -1;
            return status_;
        }
        ReadAvailable(50);
    }
    return -1;
}

// SIGKILL followed by a blocking waitpid reaps the child, but status_ is left as it was. The
// destructor relies on this.
void Peer::Kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0)
        ::close(out_);
    in_ = out_ = -1;
}

Delivered Split(halvex::test::StreamSink& sink)
{
    Delivered d;
    const auto blocks = sink.Take();
    // headerFirst only when the first block is type 1 and exactly 40 bytes long. Otherwise every
    // block is scanned, so a misplaced header ends up in otherTypes.
    d.headerFirst = !blocks.empty() && blocks.front().first == 1 && blocks.front().second.size() == 40;
    for (size_t i = d.headerFirst ? 1 : 0; i < blocks.size(); ++i) {
        if (blocks[i].first == 4)
            d.packets.push_back(blocks[i].second);
        else
            d.otherTypes.push_back(blocks[i].first);
    }
    return d;
}

static uint16_t Seq(const std::string& p)
{
    // The RTP sequence number is bytes 2 and 3, big-endian.
    return uint16_t(uint8_t(p[2]) << 8 | uint8_t(p[3]));
}

std::string CheckSequence(const std::vector<std::string>& packets)
{
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        std::ostringstream why;
        // The checks run in order and the first fault is returned. Sequence numbers are compared
        // as 16-bit values, so 65535 followed by 0 counts as continuous. The previous packet's
        // length was already checked on the previous pass.
        if (p.size() < 12)
            why << "packet " << i << " has " << p.size() << " bytes";
        else if ((uint8_t(p[0]) >> 6) != 2)
            why << "packet " << i << " is not RTP version 2";
        else if ((uint8_t(p[1]) & 0x7F) != 96)
            why << "packet " << i << " has payload type " << (uint8_t(p[1]) & 0x7F);
        else if (i > 0 && uint16_t(Seq(packets[i - 1]) + 1) != Seq(p))
            why << "packet " << i << ": sequence " << Seq(packets[i - 1]) << " then " << Seq(p);
        if (!why.str().empty())
            return why.str();
    }
    return {};
}

size_t Markers(const std::vector<std::string>& packets)
{
    size_t n = 0;
    for (const std::string& p : packets)
        n += p.size() >= 2 && (uint8_t(p[1]) & 0x80) != 0;
    return n;
}

size_t MarkersIn(halvex::test::StreamSink& sink)
{
    // Counts type-4 marker packets under the sink's mutex without taking them out, so it works
    // while the callback is still delivering.
    std::lock_guard<std::mutex> lock(sink.mu);
    size_t n = 0;
    for (auto& b : sink.blocks)
        n += b.first == 4 && b.second.size() >= 2 && (uint8_t(b.second[1]) & 0x80) != 0;
    return n;
}

std::string ToAnnexB(const std::vector<std::string>& packets)
{
    static const std::string kStart("\0\0\0\1", 4);
    std::string out;
    for (const std::string& p : packets) {
        if (p.size() < 13)
            continue;
        // The RTP header is 12 bytes plus 4 per CSRC (low 4 bits of byte 0). The extension bit
        // adds 4 bytes plus 4 per length word. For example, byte 0 = 0x90 with extension length 1
        // gives offset 12 + 4 + 4 = 20.
        size_t offset = 12 + 4 * (uint8_t(p[0]) & 0x0F);
        if ((uint8_t(p[0]) & 0x10) != 0 && offset + 4 <= p.size())   // header extension
            offset += 4 + 4 * (size_t(uint8_t(p[offset + 2])) << 8 | uint8_t(p[offset + 3]));
        size_t end = p.size();
        // Padding removes the count held in the last byte, capped so that end never falls below
        // offset.
        if ((uint8_t(p[0]) & 0x20) != 0 && end > offset)               // padding
            end -= std::min<size_t>(uint8_t(p[end - 1]), end - offset);
        if (offset >= end)
            continue;
        const std::string payload = p.substr(offset, end - offset);
        const int type = uint8_t(payload[0]) & 0x1F;
        // NAL types 1 to 23 are single units, each given its own start code; any type other than
        // 24 and 28 is dropped.
        if (type >= 1 && type <= 23) {
            out += kStart + payload;
        } else if (type == 24) {   // STAP-A: 16-bit sizes, then the units
            size_t at = 1;
            while (at + 2 <= payload.size()) {
                const size_t size = size_t(uint8_t(payload[at])) << 8 | uint8_t(payload[at + 1]);
                at += 2;
                // A zero size or a size past the payload stops unpacking this STAP-A packet.
                if (size == 0 || at + size > payload.size())
                    break;
                out += kStart + payload.substr(at, size);
                at += size;
            }
        } else if (type == 28 && payload.size() > 2) {
            // In FU-A only the start fragment writes a start code and a NAL header, built from the
            // indicator's F/NRI bits and the FU header's type. Later fragments are appended raw,
            // so fragments must arrive in order.
            if ((uint8_t(payload[1]) & 0x80) != 0)
                out += kStart + char((uint8_t(payload[0]) & 0xE0) | (uint8_t(payload[1]) & 0x1F));
            out += payload.substr(2);
        }
    }
    return out;
}

int DecodedFrames(const std::string& path)
{
    const auto r = halvex::test::RunCommand({"ffprobe", "-v", "error", "-f", "h264", "-count_frames",
                                             "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                                             "-of", "csv=p=0", path});
    if (r.exitCode != 0)
        return -1;
    // nb_read_frames is printed as a bare number, which atoi reads.
    return std::atoi(r.output.c_str());
}

// The exit status is not checked; a failed run yields an empty vector.
std::vector<std::string> FrameMd5(const std::string& path)
{
    const auto r = halvex::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", path, "-f",
                                             "framemd5", "-"});
    std::vector<std::string> sums;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field; with no comma, rfind gives npos and npos + 1
        // wraps to 0, keeping the whole line.
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

} // namespace interop
