// Conversion of a device stream into a standard container through the
// stream-format conversion library, which is loaded at run time and bound by
// name. The output goes to the session's callback or into a file.
#pragma once

#include <cstdint>

// The library's output record as the sessions read it.
struct STREAM_CONVERT_OUTPUT {
    uint8_t* data;
    uint32_t len;
    uint32_t type;  // 1: the 40-byte header of the converted stream; else stream data
};

inline constexpr uint32_t kStreamConvertHeaderType = 1;
inline constexpr uint32_t kStreamConvertHeaderLen = 40;

// Called on the library's thread with the output record and the session's user value.
using StreamConvertDataCallBack = void (*)(STREAM_CONVERT_OUTPUT* output, void* user);

class CStreamConvert {
public:
    // 1 when the library is available afterwards; 0 (error 85) when it
    // cannot be loaded. Counted.
    static int LoadConvertLib();
    // Counted release; the last one frees the library. Always 1.
    static int UnloadConvertLib();
    // Loads held now (for diagnostics and tests).
    static int LoadCount();

    CStreamConvert();
    // Callers stop the converter first.
    ~CStreamConvert();
    CStreamConvert(const CStreamConvert&) = delete;
    CStreamConvert& operator=(const CStreamConvert&) = delete;

    int SetDataCallBack(StreamConvertDataCallBack callback, void* user);
    // Starts a converter for the 40-byte source header into `targetFormat`;
    // with `toFile` set the library writes `fileName` and no callback is
    // registered. 0 when a converter runs, else -1.
    int GreateHead(const char* fileName, const uint8_t* header, uint32_t targetFormat, int toFile);
    // 0 when the library took the data, else -1.
    int Convert(const uint8_t* data, uint32_t len);
    // Stops and releases the converter; 0, or -1.
    int Stop();

    bool Running() const { return m_converter != nullptr; }
    int TableIndex() const { return m_index; }

    // The function handed to the library as output callback.
    static void OutputTrampoline(STREAM_CONVERT_OUTPUT* output, void* user);

private:
    int Release();
    void Register();
    void Unregister();

    void* m_converter = nullptr;
    StreamConvertDataCallBack m_callBack = nullptr;
    void* m_user = nullptr;
    int m_index = -1;
};
