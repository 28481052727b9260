/*
 * Parses one text command line of the form "family verb args" for the pallnet and quorlib
 * families, hands it to the matching callback in ProgramTargets, and returns a one-line reply that
 * starts with "ok" or "error:". IsFamilyCommand looks only at the first word, so a caller can pick
 * these lines out before running them. A callback left empty is skipped and the command still
 * answers "ok". The verbs "links" and "decoder" exist only for quorlib, and "alarm" takes a
 * different argument form for each family.
 */
#include "devsim/program_commands.h"

#include "devsim/decoder_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace devsim {
namespace {

// A whole decimal number in [min, max]; nothing else is taken.
bool ParseInt(const std::string& text, long min, long max, long* out)
{
    // An empty string must fail here: strtol would return 0 with end at the terminator, which the
    // end check below accepts.
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol sets errno to ERANGE on overflow, and *end is not the terminator when text trails the
    // digits, as in "7x". Either case, or a value outside [min, max] such as "300" with max 255,
    // fails and leaves *out untouched.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// An alarm text is at most what one message carries.
constexpr size_t kMaxAlarmText = 1024;

} // namespace

bool IsFamilyCommand(const std::string& line)
{
    std::istringstream in(line);
    std::string family;
    in >> family;
    return family == "pallnet" || family == "quorlib";
}

std::string RunProgramCommand(const std::string& line, const ProgramTargets& targets)
{
    std::istringstream in(line);
    std::string family, verb;
    in >> family >> verb;
    if (family != "pallnet" && family != "quorlib")
        return "error: unknown device family";
    const bool pallnet = family == "pallnet";
    std::vector<std::string> args;
    // The pallnet alarm text keeps its own spacing, so it is not split into words; the stream
    // stays just past the verb for that branch to read.
    if (!(pallnet && verb == "alarm"))
        for (std::string word; in >> word;)
            args.push_back(word);

    if (verb == "drop") {
        if (!args.empty())
            return "error: drop takes no arguments";
        const auto& drop = pallnet ? targets.pallnetDrop : targets.quorDrop;
        if (drop)
            drop();
        return "ok";
    }
    if (verb == "ptz") {
        if (!args.empty())
            return "error: ptz takes no arguments";
        const auto& log = pallnet ? targets.pallnetPtz : targets.quorPtz;
        std::vector<std::string> calls;
        if (log)
            calls = log();
        constexpr size_t kMaxCalls = 64; // keeps the answer inside one line
        std::string reply = "ok";
        // Only the last 64 calls are listed: with 70 calls, i starts at 6 and the reply holds
        // calls 6 to 69.
        for (size_t i = calls.size() > kMaxCalls ? calls.size() - kMaxCalls : 0; i < calls.size(); ++i)
            reply += " " + calls[i];
        return reply;
    }
    if (verb == "links" && !pallnet) {
        if (!args.empty())
            return "error: links takes no arguments";
        std::vector<int> n = targets.quorLinks ? targets.quorLinks() : std::vector<int>{};
        // Pads a short or missing list with zeros and drops any entries past four, so the reply
        // always names exactly four counts.
        n.resize(4, 0);
        return "ok live " + std::to_string(n[0]) + " playback " + std::to_string(n[1]) + " download " +
               std::to_string(n[2]) + " talk " + std::to_string(n[3]);
    }
    if (verb == "decoder" && !pallnet)
        return RunDecoderCommand(args, targets.quorDecoderRecord);
    if (verb == "stall") {
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
            return "error: stall takes on or off";
        const auto& stall = pallnet ? targets.pallnetStall : targets.quorStall;
        if (stall)
            stall(args[0] == "on");
        return "ok";
    }
    if (verb == "alarm" && pallnet) {
        std::string kindText;
        in >> kindText;
        long kind = 0;
        // A missing kind leaves kindText empty, which ParseInt rejects.
        if (!ParseInt(kindText, 0, INT_MAX, &kind))
            return "error: alarm takes a kind and a text";
        std::string text;
        // The rest of the line is the text, and only the one space after the kind is removed:
        // "pallnet alarm 3 door  open" gives "door  open".
        std::getline(in, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        if (text.size() > kMaxAlarmText)
            return "error: alarm text too long";
        if (targets.pallnetAlarm)
            targets.pallnetAlarm(int(kind), std::vector<uint8_t>(text.begin(), text.end()));
        return "ok";
    }
    // Only quorlib reaches here, because the pallnet alarm has already returned. The state range
    // 0-255 keeps the uint8_t cast lossless.
    if (verb == "alarm") {
        long channel = 0, type = 0, state = 0;
        if (args.size() != 3 || !ParseInt(args[0], 0, INT32_MAX, &channel) ||
            !ParseInt(args[1], INT32_MIN, INT32_MAX, &type) || !ParseInt(args[2], 0, 255, &state))
            return "error: alarm takes a channel, a type and a state 0-255";
        if (targets.quorAlarm)
            targets.quorAlarm(int32_t(channel), int32_t(type), uint8_t(state));
        return "ok";
    }
    return "error: unknown command";
}

} // namespace devsim
