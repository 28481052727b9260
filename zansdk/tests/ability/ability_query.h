// One ability query against an archive built from the test fixtures.
#pragma once

#include <string>
#include <vector>

#include "AbilityLib.h"
#include "AbilityTypes.h"
#include "ability_test_support.h"

namespace abilitytest {

// Reads a fixture by name from the fixtures directory under ABILITY_TEST_DIR; every archive entry
// below comes from here.
inline std::string Fixture(const std::string& name)
{
    return ReadFile(std::string(ABILITY_TEST_DIR) + "/fixtures/" + name);
}

// Reads a hand-written expected section, which tests compare with the output as a canonical tree.
inline std::string Expected(const std::string& name)
{
    return ReadFile(std::string(ABILITY_TEST_DIR) + "/expected/" + name);
}

// The fixtures' archive in `dir`, loaded as the library's local files.
inline void UseFixtureArchive(const std::string& dir)
{
    // MODEL.xml is read once and stored under three entry names, so the model, default and
    // fixed-channel entries have the same content. BROKEN.xml stops inside unclosed elements, and
    // BARE.xml has the root alone.
    const std::string model = Fixture("MODEL.xml");
    MakeZip(dir + "/LocalXml.zip", {{"DeviceList.xml", Fixture("DeviceList.xml")},
                                    {"MODEL.xml", model},
                                    {"models/X_DEFAULT.xml", model},
                                    {"BROKEN.xml", "<DecviceAbility><BasicCapability>"},
                                    {"BARE.xml", "<DecviceAbility/>"},
                                    {"ZX8600_FIXED_V32.xml", model}});
    // A failing ASSERT returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(SetAbilityLibDirectory(dir.c_str()));
    ASSERT_TRUE(LoadAbilityDeviceList());
}

struct Query {
    uint32_t type = 1;
    uint32_t status = 0;
    std::string answer;      // text answer, or records when structFlag
    bool structFlag = false;
    const char* input = nullptr;
    uint32_t outSize = 1 << 16;
};

struct Result {
    int code = -1;
    std::string out;   // the buffer up to its first NUL
    std::vector<char> buffer;
};

// Text answers share the output buffer, as the SDK passes them.
inline Result RunQuery(const Query& q, const ABILITY_DEVICE_INFO* info)
{
    Result r;
    // The buffer is filled with 0x7f so a test can count the bytes the library never wrote.
    r.buffer.assign(q.outSize, '\x7f');
    std::vector<char> records;
    ABILITY_PARAM p;
    p.dwAbilityType = q.type;
    p.dwStatus = q.status;
    p.pOutBuf = r.buffer.data();
    p.dwOutBufSize = q.outSize;
    p.byStructFlag = q.structFlag ? 1 : 0;
    // Records go in their own vector. A text answer is written into the output buffer itself, and
    // pDevAnswer points there.
    if (q.structFlag) {
        records.assign(q.answer.begin(), q.answer.end());
        p.pDevAnswer = records.data();
        p.dwAnswerLen = static_cast<uint32_t>(records.size());
    } else {
        std::memcpy(r.buffer.data(), q.answer.data(), std::min<size_t>(q.answer.size(), q.outSize));
        // A shorter answer gets a NUL right after it, so a 10-byte answer puts one at index 10. An
        // answer of outSize bytes has no terminator.
        if (q.answer.size() < q.outSize)
            r.buffer[q.answer.size()] = '\0';
        p.pDevAnswer = r.buffer.data();
        p.dwAnswerLen = static_cast<uint32_t>(std::min<size_t>(q.answer.size(), q.outSize));
    }
    std::string input = q.input != nullptr ? q.input : "";
    // A null input stays null, yet dwInBufLen still counts a terminator and is 1.
    p.pInBuf = q.input != nullptr ? input.c_str() : nullptr;
    p.dwInBufLen = static_cast<uint32_t>(input.size() + 1);
    r.code = GetAbilityXml(info, &p);
    // strnlen stops at the buffer's end, so an unterminated buffer yields all outSize bytes.
    r.out.assign(r.buffer.data(), strnlen(r.buffer.data(), r.buffer.size()));
    return r;
}

} // namespace abilitytest
