// One running converter of the stream-format conversion library, which each
// library that links this loads at run time. The conversion library hands
// back a slot number of the converter table with each output chunk, never
// an object pointer. Where the library's entries come from, what a call on
// an unloaded library sets, where the lines go and how strict a start is are
// handed in by the caller (ConvertPolicy).
#pragma once

#include <cstdint>

// The library's output record.
struct STREAM_CONVERT_OUTPUT {
    uint8_t* data;
    uint32_t len;
    uint32_t type;  // 1: the 40-byte header of the converted stream; else stream data
};

inline constexpr uint32_t kStreamConvertHeaderType = 1;
inline constexpr uint32_t kStreamConvertHeaderLen = 40;

// Called on the library's thread with the output record and the user value.
using StreamConvertDataCallBack = void (*)(STREAM_CONVERT_OUTPUT* output, void* user);

// The library's entries, in the order of kConvertEntryNames.
enum ConvertEntry {
    kConvertCreate, kConvertStart, kConvertRegisterOutput, kConvertInputData, kConvertStop, kConvertRelease,
    kConvertAutoSwitch, kConvertManualSwitch, kConvertEntryCount
};
extern const char* const kConvertEntryNames[kConvertEntryCount];

enum class ConvertLogLevel { kDebug, kError };

struct ConvertPolicy {
    // The entry, or null when the library is not loaded or lacks it.
    void* (*entry)(ConvertEntry e);
    // Null: no check. Else a call while it answers false fails at once.
    bool (*loaded)();
    // Sets the caller's "out of order" error for a start, stop or release
    // while not loaded; null: nothing to set.
    void (*orderError)();
    // Takes one finished line; it decides whether anything is written.
    void (*log)(ConvertLogLevel level, const char* line);
    // How log lines name the library's entries, e.g. "LIB_".
    const char* entryPrefix;
    // Register the output callback also when the library writes a file.
    bool registerForFile;
    // A converter that finds no free slot in the table fails to start
    // (else it starts with a callback that finds nobody).
    bool failWithoutSlot;
};

class CConvertCore {
public:
    explicit CConvertCore(const ConvertPolicy& policy) : m_policy(policy) {}
    // Does not stop the converter: the owner stops it first. It only leaves
    // the table, so the library's output thread cannot reach it any more.
    ~CConvertCore();
    CConvertCore(const CConvertCore&) = delete;
    CConvertCore& operator=(const CConvertCore&) = delete;

    int SetDataCallBack(StreamConvertDataCallBack callback, void* user);
    // Starts a converter for the 40-byte stream header into `targetFormat`;
    // the library writes `targetFile` when `toFile` is set. A running one
    // is stopped first. 0 when a converter runs, else -1.
    int GreateHead(const char* targetFile, const uint8_t* header, uint32_t targetFormat, int toFile);
    // 0 when the library took the data, else -1.
    int Convert(const uint8_t* data, uint32_t len);
    // Has the library continue into a new file; 0 / -1.
    int ManualSwitch(const char* targetFile);
    // Stops and releases the converter; 0, or -1.
    int Stop();
    // Releases the converter; 0 also when none runs, -1 on failure.
    int Release();

    bool Running() const { return m_handle != nullptr; }
    int TableIndex() const { return m_index; }

    // The output callback given to the library.
    static void OutputTrampoline(STREAM_CONVERT_OUTPUT* output, void* user);

private:
    bool Usable(const char* notLoadedLine, bool orderError);
    void Log(ConvertLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Unregister();

    const ConvertPolicy& m_policy;
    void* m_handle = nullptr;
    StreamConvertDataCallBack m_callback = nullptr;
    void* m_user = nullptr;
    int m_index = -1;
};
