// The recording index the client's local record search reads: table
// "TimeRecord" of StoryageInfo.db (created when missing, with the columns of
// the client's manual-recording table). Vaultron adds one row per closed
// file and removes the rows of recordings it deletes. One thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace vaultron {

struct IndexRow {
    int64_t id = 0;
    uint32_t devId = 0;
    std::string ip;
    int channel = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int recordType = 3;  // 3 timed, 2 motion, 1 other alarms
    int64_t fileSizeKb = 0;
    std::string fileDriver;
    std::string filePath;
};

class RecordIndex {
public:
    explicit RecordIndex(std::string path) : m_path(std::move(path)) {}
    ~RecordIndex();
    RecordIndex(const RecordIndex&) = delete;
    RecordIndex& operator=(const RecordIndex&) = delete;

    // "" or the reason the row was not stored.
    std::string Insert(const IndexRow& row);
    // The oldest rows (by start, then id) whose file lies inside `folder`.
    std::vector<IndexRow> Oldest(const std::string& folder, int limit);
    bool Remove(int64_t id);

private:
    bool Open(std::string* why);

    std::string m_path;
    sqlite3* m_db = nullptr;
};

// The mount point of the file system holding `path` (its nearest existing
// folder): the "drive" of a recording.
std::string PathDriver(const std::string& path);

} // namespace vaultron
