// Reference computations by independent peer programs (python3, openssl),
// and hex helpers, for the protocol tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace zantest {

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

inline std::vector<uint8_t> Unhex(const std::string& s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Runs a python3 program; its output with trailing whitespace removed, or
// an empty text when python3 failed.
inline std::string Python(const std::string& program, const std::string& input = {})
{
    const auto r = halvex::test::RunCommand({"python3", "-c", program}, input);
    return r.exitCode == 0 ? Trim(r.output) : std::string();
}

// DES-ECB of whole 8-byte blocks by the openssl command (legacy provider).
// Empty when openssl refuses.
inline std::vector<uint8_t> OpensslDes(const std::vector<uint8_t>& data, const uint8_t key[8], bool decrypt)
{
    std::vector<std::string> argv = {"openssl", "enc"};
    if (decrypt)
        argv.push_back("-d");
    for (const char* a : {"-des-ecb", "-provider", "legacy", "-provider", "default", "-nopad", "-K"})
        argv.push_back(a);
    argv.push_back(Hex(key, 8));
    const auto r = halvex::test::RunCommand(argv, std::string(data.begin(), data.end()));
    if (r.exitCode != 0 || r.output.size() != data.size())
        return {};
    return {r.output.begin(), r.output.end()};
}

} // namespace zantest
