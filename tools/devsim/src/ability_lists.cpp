/*
 * Serves the three ability-list commands from answers keyed by command and channel, and falls back
 * to an entry stored under kAnyChannel. WriteAbilityList builds the binary list body: a block
 * count, then for each block its type, 32 zero bytes, an item count and the items. Every request
 * is recorded before the lookup, and an unmatched one gets unsupported.
 */
#include "devsim/ability_lists.h"

#include <cstring>

namespace devsim {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A body too short for the word reads as 0, so a request without a channel word looks up channel
// 0.
uint32_t Get32(const std::vector<uint8_t>& in, size_t at)
{
    if (in.size() < at + 4)
        return 0;
    return (static_cast<uint32_t>(in[at]) << 24) | (static_cast<uint32_t>(in[at + 1]) << 16) |
           (static_cast<uint32_t>(in[at + 2]) << 8) | in[at + 3];
}

} // namespace

std::vector<uint8_t> WriteAbilityList(const std::vector<ListBlock>& blocks)
{
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(blocks.size()));
    for (const ListBlock& block : blocks) {
        Put32(out, block.type);
        out.insert(out.end(), 32, 0);
        Put32(out, static_cast<uint32_t>(block.items.size()));
        for (const ListItem& item : block.items) {
            Put32(out, static_cast<uint32_t>(item.code));
            // Each item takes 52 bytes: its code, a 32-byte name field, the second word and 12
            // zero bytes. A longer name is cut at 32 bytes and a shorter one is zero-padded.
            uint8_t name[32] = {};
            std::memcpy(name, item.name.data(), item.name.size() < 32 ? item.name.size() : 32);
            out.insert(out.end(), name, name + 32);
            Put32(out, item.second);
            out.insert(out.end(), 12, 0);
        }
    }
    return out;
}

void AbilityLists::Install(Device& device)
{
    for (uint32_t command : {kCmdAbilityList, kCmdAbilityListCond, kCmdAbilityListResolution})
        device.SetHandler(command, [this, command](const Request& request) { return Answer(command, request); });
}

void AbilityLists::SetBlocks(uint32_t command, const std::vector<ListBlock>& blocks, int64_t channel)
{
    SetRaw(command, WriteAbilityList(blocks), channel);
}

void AbilityLists::SetRaw(uint32_t command, std::vector<uint8_t> bytes, int64_t channel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[{command, channel}] = Entry{kStatusOk, std::move(bytes)};
}

void AbilityLists::SetStatus(uint32_t command, uint32_t status, int64_t channel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[{command, channel}] = Entry{status, {}};
}

std::vector<ListRequest> AbilityLists::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void AbilityLists::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

Reply AbilityLists::Answer(uint32_t command, const Request& request)
{
    Reply reply;
    // The conditional list command carries its channel in its second word, and the other two
    // commands carry it in their first.
    const size_t channelAt = command == kCmdAbilityListCond ? 4 : 0;
    const int64_t channel = Get32(request.payload, channelAt);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(ListRequest{command, request.payload});
    auto it = answers_.find({command, channel});
    // With answers stored for channel 2 and for kAnyChannel under the same command, a request for
    // channel 2 gets the first answer and a request for channel 5 gets the second.
    if (it == answers_.end())
        it = answers_.find({command, kAnyChannel});
    if (it == answers_.end()) {
        reply.status = kStatusUnsupported;
        return reply;
    }
    reply.status = it->second.status;
    if (reply.status == kStatusOk)
        reply.body = it->second.body;
    return reply;
}

} // namespace devsim
