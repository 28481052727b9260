// The rotating log files. The working file is "PrivateSdkLog_<n>_W.log";
// when the next bytes would take it past the size limit it is closed and
// renamed to an archive: "PrivateSdkLog_<n>.log" with cyclic naming (numbers
// 1, then 2 to 10 over and over, so at most ten archives stay), or
// "PrivateSdkLog_<n>_MMDD_HHMMSS<us>.log" with time-stamped naming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The folder used when no directory is given: $XDG_STATE_HOME/halvex/sdklog/,
// or ~/.local/state/halvex/sdklog/ when that is unset or not absolute.
std::string DefaultLogDirectory();

class CLogFile {
public:
    static constexpr uint32_t kDefaultSizeLimit = 0x200000;
    static constexpr size_t kMaxDirectoryLength = 256;

    CLogFile() = default;
    ~CLogFile();

    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Switches the file output on in `directory` (null: DefaultLogDirectory()),
    // '\\' turned into '/', a trailing '/' added, the folder created.
    // `sizeLimit` 0 means kDefaultSizeLimit. 0, or -6 for a directory longer
    // than kMaxDirectoryLength characters.
    int Enable(const char* directory, uint32_t sizeLimit, int cyclic);
    // Closes the working file and switches the output off.
    void Disable();
    bool IsOn() const;
    std::string Directory() const;

    // Appends `len` bytes, rotating first when they would pass the limit.
    // 0; -8 when the working file cannot be created (the bytes are lost and
    // the next write tries again). Nothing is written while switched off.
    int Write(const char* data, size_t len);

private:
    std::string WorkingName() const;
    std::string CyclicArchiveName() const;
    std::string TimedArchiveName() const;
    void CloseLocked();

    mutable std::mutex lock_;
    bool on_ = false;
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    uint32_t index_ = 0;
    bool cyclic_ = true;
    uint32_t sizeLimit_ = 0;
    std::string directory_;
};
