// A third, independent 8 kHz ADPCM coder that follows the standard bit for
// bit, loaded at run time from its shared library (linear samples in, one
// code per byte, input >> 2 in and 4 x SR out, wrapped to 16 bits). Used
// where ours and ffmpeg's coder disagree, to tell which one keeps to the
// standard's arithmetic.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace g726ref {

class ReferenceCoder {
public:
    ReferenceCoder()
    {
        lib_ = dlopen("libspandsp.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib_ == nullptr)
            return;
        init_ = reinterpret_cast<InitFn>(dlsym(lib_, "g726_init"));
        encode_ = reinterpret_cast<EncodeFn>(dlsym(lib_, "g726_encode"));
        decode_ = reinterpret_cast<DecodeFn>(dlsym(lib_, "g726_decode"));
        free_ = reinterpret_cast<FreeFn>(dlsym(lib_, "g726_free"));
    }
    ~ReferenceCoder()
    {
        if (lib_ != nullptr)
            dlclose(lib_);
    }
    ReferenceCoder(const ReferenceCoder&) = delete;
    ReferenceCoder& operator=(const ReferenceCoder&) = delete;

    bool ok() const { return init_ && encode_ && decode_ && free_; }
    std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, int bits)
    {
        void* s = init_(nullptr, bits * 8000, 0, 0);
        std::vector<uint8_t> codes(pcm.size());
        codes.resize(static_cast<size_t>(encode_(s, codes.data(), pcm.data(), static_cast<int>(pcm.size()))));
        free_(s);
        return codes;
    }
    std::vector<int16_t> Decode(const std::vector<uint8_t>& codes, int bits)
    {
        void* s = init_(nullptr, bits * 8000, 0, 0);
        std::vector<int16_t> pcm(codes.size());
        pcm.resize(static_cast<size_t>(decode_(s, pcm.data(), codes.data(), static_cast<int>(codes.size()))));
        free_(s);
        return pcm;
    }

private:
    using InitFn = void* (*)(void*, int, int, int);
    using EncodeFn = int (*)(void*, uint8_t*, const int16_t*, int);
    using DecodeFn = int (*)(void*, int16_t*, const uint8_t*, int);
    using FreeFn = int (*)(void*);
    void* lib_ = nullptr;
    InitFn init_ = nullptr;
    EncodeFn encode_ = nullptr;
    DecodeFn decode_ = nullptr;
    FreeFn free_ = nullptr;
};

// The codes of a stream packed most significant bit first.
inline std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed, int bits, size_t count)
{
    std::vector<uint8_t> codes;
    codes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        int code = 0;
        for (int b = 0; b < bits; ++b) {
            const size_t bit = i * static_cast<size_t>(bits) + static_cast<size_t>(b);
            code = (code << 1) | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
        }
        codes.push_back(static_cast<uint8_t>(code));
    }
    return codes;
}

} // namespace g726ref
