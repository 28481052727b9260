// Runs a fuzz target's entry point over given inputs without libFuzzer, so
// the ordinary build keeps every target compiled and its seed corpus checked
// by ctest. Each argument is a file or a folder of files (not descended
// into); a target's failed check aborts as it would under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Seeds are small files; one beyond this is refused instead of read.
constexpr std::uintmax_t kMaxInput = 16u << 20;

bool Replay(const std::filesystem::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxInput) {
        std::fprintf(stderr, "replay: cannot take %s\n", file.c_str());
        return false;
    }
    // A buffer of exactly the input's size, so a read past its end stays
    // visible to a sanitizer build.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.get()), std::streamsize(size))) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.get(), size_t(size));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file or folder>...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            files.push_back(arg);
        }
        if (ec) {
            std::fprintf(stderr, "replay: cannot list %s\n", argv[i]);
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no input in the given paths\n");
        return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        if (!Replay(file))
            return 1;
    }
    std::printf("replay: %zu inputs\n", files.size());
    return 0;
}
