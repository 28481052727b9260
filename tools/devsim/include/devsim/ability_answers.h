// The simulated device's ability query 0x11000: a u32 ability type
// (big-endian) followed by the client's input, answered per type with what
// the test set: XML text, raw bytes, or a failure status. A type nothing was
// set for answers "not supported" (status 13). Every request is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

inline constexpr uint32_t kCmdAbilityQuery = 0x11000;

struct AbilityRequest {
    uint32_t type = 0;
    std::vector<uint8_t> input;   // the body after the type word
};

class AbilityAnswers {
public:
    AbilityAnswers() = default;
    AbilityAnswers(const AbilityAnswers&) = delete;
    AbilityAnswers& operator=(const AbilityAnswers&) = delete;

    // Answers 0x11000 on `device`; the answers must outlive its handlers.
    void Install(Device& device);

    // The device's own XML text for `type` (sent without a terminator).
    void SetXml(uint32_t type, const std::string& text);
    void SetRaw(uint32_t type, std::vector<uint8_t> bytes);
    // Any other status: 13 is "not supported".
    void SetStatus(uint32_t type, uint32_t status);
    void Clear(uint32_t type);

    std::vector<AbilityRequest> Requests() const;
    void ClearRequests();

private:
    Reply Answer(const Request& request);

    struct Entry {
        uint32_t status = kStatusOk;
        std::vector<uint8_t> body;
    };
    mutable std::mutex mutex_;
    std::map<uint32_t, Entry> answers_;
    std::vector<AbilityRequest> requests_;
};

} // namespace devsim
