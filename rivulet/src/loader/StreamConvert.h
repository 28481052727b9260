// One running recording's converter in the conversion library. The library
// hands back a slot number of the shared converter table with each output
// chunk, never an object pointer. None of these operations sets a last
// error; the recording sets its own.
#pragma once

#include <cstdint>

namespace rivulet {

// The library's description of one output chunk; callers read the length.
struct ConvertChunk {
    uint8_t* data;
    uint32_t len;
    uint32_t type;
};

using ConvertDataCallBack = void (*)(ConvertChunk* chunk, void* user);

class CStreamConvert {
public:
    // Counted loads of the library from its computed path; 0 / -1.
    static int LoadConvertLib();
    static int UnloadConvertLib();

    CStreamConvert() = default;
    // Does not stop the converter: the owner stops it first.
    ~CStreamConvert();
    CStreamConvert(const CStreamConvert&) = delete;
    CStreamConvert& operator=(const CStreamConvert&) = delete;

    int SetDataCallBack(ConvertDataCallBack callback, void* user);
    // Starts a converter for the 40-byte stream header into `targetFormat`,
    // writing `targetFile` when `startWithTarget` is set. 0 / -1.
    int GreateHead(const char* targetFile, const uint8_t* header, uint32_t targetFormat, int startWithTarget);
    int Convert(const uint8_t* data, uint32_t len);
    int ManualSwitch(const char* targetFile);
    int Stop();
    int Release();

    bool Running() const { return m_handle != nullptr; }
    int TableIndex() const { return m_index; }

    // The output callback given to the library.
    static void ConvertOutputDataCallBack(ConvertChunk* chunk, void* user);

private:
    void* m_handle = nullptr;
    ConvertDataCallBack m_callback = nullptr;
    void* m_user = nullptr;
    int m_index = -1;
};

}  // namespace rivulet
