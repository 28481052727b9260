/*
 * Answers decoder text commands by reading a raw record through the callback and returning a slice
 * of it in hex after "ok ". "display" shows the first 32 bytes of record 6. "<output> settings"
 * and "<output> <entry>" read record 5, which must be exactly 214660 bytes, and show either the
 * output's 52-byte settings or one of its 208-byte entries.
 */
#include "devsim/decoder_commands.h"

#include <cstdio>
#include <cstdlib>

namespace devsim {

namespace {

// Accepts one or two characters that strtol reads completely as a decimal number from 0 to 31.
bool Index(const std::string& text, int* out)
{
    if (text.empty() || text.size() > 2)
        return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0 || v > 31)
        return false;
    *out = int(v);
    return true;
}

std::string Hex(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    std::string out = "ok ";
    char two[3];
    for (size_t i = at; i < at + n && i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    return out;
}

} // namespace

std::string RunDecoderCommand(const std::vector<std::string>& args,
                              const std::function<std::vector<uint8_t>(int command)>& record)
{
    if (args.size() == 1 && args[0] == "display") {
        const std::vector<uint8_t> d = record ? record(6) : std::vector<uint8_t>{};
        return d.size() < 32 ? "error: no decoder" : Hex(d, 0, 32);
    }
    int output = 0, entry = 0;
    if (args.size() != 2 || !Index(args[0], &output) || (args[1] != "settings" && !Index(args[1], &entry)))
        return "error: decoder takes an output and an entry, settings or display";
    const std::vector<uint8_t> tours = record ? record(5) : std::vector<uint8_t>{};
    if (tours.size() != 214660)
        return "error: no decoder";
    // Output o starts at 4 + o * 6708, since 6708 = 52 + 32 * 208. For example, output 2 starts at
    // 13420, and its entry 3 starts at 13420 + 52 + 624 = 14096.
    const size_t base = 4 + size_t(output) * 6708;
    if (args[1] == "settings")
        return Hex(tours, base, 52);
    return Hex(tours, base + 52 + size_t(entry) * 208, 208);
}

} // namespace devsim
