// The configuration records of the simulated device: its own transcription
// of which device commands read and write which record, how long each record
// is on the wire, whether a channel word travels with the request, and the
// header form each record starts with. The store keeps raw wire bytes per
// (get command, channel or condition), seeded with valid headers and
// deterministic pseudo-random bytes elsewhere; a set replaces the record its
// get reads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

enum class RecordHeader { None, Long, Short };

// How a record's request is shaped.
enum class RecordForm {
    Single,      // [channel] (get) or [channel] + record (set)
    Condition,   // one condition record (`condSize`, 4 when 0), the record as the answer, no status
    Batch,       // count word + n conditions [+ n records]; n records + n status words (get) or
                 // n status words (set) as the answer
};

struct ConfigRecordSpec {
    // The client's SDK commands and record size, so that tests can walk the
    // table from the caller's side (0: that direction does not exist; both 0:
    // a record the client reads and writes only on its own account).
    uint32_t sdkGet;
    uint32_t sdkSet;
    uint32_t callerSize;
    // The device's side.
    uint32_t getCommand;   // 0: set only
    uint32_t setCommand;   // 0: get only
    uint32_t wireSize;
    bool channelOnGet;
    bool channelOnSet;
    RecordHeader header;
    RecordForm form = RecordForm::Single;
    uint32_t condSize = 0;
    // Batch: a request of exactly this length (count word and one
    // condition), whatever the count; 0: count word + n conditions.
    uint32_t fixedRequest = 0;
    // Batch: a read answers a count word ahead of the items, and the count
    // 0xFFFFFFFF reads every item the device keeps.
    bool countedAnswer = false;
    // Batch: a write the device answers without status words.
    bool noStatus = false;
};

// Every configuration record the simulated device knows.
const std::vector<ConfigRecordSpec>& ConfigRecordSpecs();
const ConfigRecordSpec* FindConfigSpecByCommand(uint32_t deviceCommand);

// Device command of the RTSP settings and their 60-byte record.
inline constexpr uint32_t kCmdGetRtspConfig = 0x20C02;
inline constexpr uint32_t kCmdSetRtspConfig = 0x20C03;
inline constexpr uint32_t kRtspConfigSize = 60;

// A record freshly seeded for (command, key): its header, then bytes drawn
// from a generator seeded by both.
std::vector<uint8_t> SeedConfigRecord(const ConfigRecordSpec& spec, uint32_t key);
// The same for a device whose record of `spec` has `wireSize` bytes.
std::vector<uint8_t> SeedConfigRecord(const ConfigRecordSpec& spec, uint32_t key, uint32_t wireSize);

// Key of a record without channel or condition.
inline constexpr uint32_t kNoChannel = 0xFFFFFFFFu;

class ConfigStore {
public:
    ConfigStore() = default;
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    // Answers every get and set command of the table and the RTSP settings.
    // The store must outlive the device's handlers.
    void Install(Device& device);

    // The record a get of `getCommand` (or, for a set-only record, the last
    // set) answers for `key`; seeded on first use.
    std::vector<uint8_t> Record(uint32_t command, uint32_t key = kNoChannel);
    void SetRecord(uint32_t command, uint32_t key, std::vector<uint8_t> bytes);

    // The next batch request of `command` answers item `index` with
    // `status` (the device's status word) instead of success.
    void FailBatchItem(uint32_t command, uint32_t index, uint32_t status);

    uint16_t RtspPort() const;
    void SetRtspPort(uint16_t port);
    // The version the device reports; records whose size depends on it
    // follow (by default a device new enough for every record).
    void SetDeviceVersion(uint32_t version);

private:
    Reply Get(const ConfigRecordSpec& spec, const Request& request);
    Reply Set(const ConfigRecordSpec& spec, const Request& request);
    Reply Batch(const ConfigRecordSpec& spec, const Request& request, bool get);
    std::vector<uint8_t>& Slot(const ConfigRecordSpec& spec, uint32_t command, uint32_t key);
    uint32_t WireSize(const ConfigRecordSpec& spec) const;
    // Whether a request of `spec` carries the channel word on this device.
    bool ChannelWord(const ConfigRecordSpec& spec, bool get) const;

    mutable std::mutex mutex_;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> records_;
    uint16_t rtspPort_ = 554;
    uint32_t version_ = 0x040130CF;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> itemFailures_;
};

} // namespace devsim
