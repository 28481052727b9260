/*
 * Answers the ability query command from a table keyed by the big-endian type word at the start of
 * the request body. SetXml and SetRaw store a success answer with a body, SetStatus stores a bare
 * status, and Clear removes the entry. Answer records every request of four or more bytes before
 * it looks the type up, so Requests also shows queries that end up unsupported. One mutex guards
 * both the table and the record, since the handler runs on the device's side.
 */
#include "devsim/ability_answers.h"

namespace devsim {

void AbilityAnswers::Install(Device& device)
{
    device.SetHandler(kCmdAbilityQuery, [this](const Request& request) { return Answer(request); });
}

void AbilityAnswers::SetXml(uint32_t type, const std::string& text)
{
    SetRaw(type, std::vector<uint8_t>(text.begin(), text.end()));
}

void AbilityAnswers::SetRaw(uint32_t type, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[type] = Entry{kStatusOk, std::move(bytes)};
}

void AbilityAnswers::SetStatus(uint32_t type, uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[type] = Entry{status, {}};
}

void AbilityAnswers::Clear(uint32_t type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.erase(type);
}

std::vector<AbilityRequest> AbilityAnswers::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void AbilityAnswers::ClearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

Reply AbilityAnswers::Answer(const Request& request)
{
    Reply reply;
    const std::vector<uint8_t>& body = request.payload;
    // A body too short to hold the type word is answered unsupported and is not recorded.
    if (body.size() < 4) {
        reply.status = kStatusUnsupported;
        return reply;
    }
    AbilityRequest seen;
    seen.type = (static_cast<uint32_t>(body[0]) << 24) | (static_cast<uint32_t>(body[1]) << 16) |
                (static_cast<uint32_t>(body[2]) << 8) | body[3];
    seen.input.assign(body.begin() + 4, body.end());
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(seen);
    const auto it = answers_.find(seen.type);
    if (it == answers_.end()) {
        reply.status = kStatusUnsupported;
        return reply;
    }
    reply.status = it->second.status;
    // Only a success answer carries the stored body, so a status set through SetStatus goes out
    // with an empty body.
    if (reply.status == kStatusOk)
        reply.body = it->second.body;
    return reply;
}

} // namespace devsim
