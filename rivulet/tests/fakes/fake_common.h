// Call recording and scripted answers shared by the fake outside libraries.
// Each fake library carries its own copy of this state; a test reaches it
// through the library's Fake_* entries.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct FakeState {
    std::mutex lock;
    std::map<std::string, int> calls;
    std::map<std::string, long> answers;
    std::map<std::string, std::vector<long>> lastArgs;
};

FakeState& State()
{
    static FakeState state;
    return state;
}

// Records a call with its integer-like arguments.
void Record(const char* name, std::vector<long> args = {})
{
    std::lock_guard<std::mutex> lock(State().lock);
    ++State().calls[name];
    State().lastArgs[name] = std::move(args);
}

long Answer(const char* name, long fallback)
{
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().answers.find(name);
    return it == State().answers.end() ? fallback : it->second;
}

}  // namespace

FAKE_API void Fake_Reset()
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().calls.clear();
    State().answers.clear();
    State().lastArgs.clear();
}

FAKE_API int Fake_Calls(const char* name)
{
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().calls.find(name);
    return it == State().calls.end() ? 0 : it->second;
}

FAKE_API void Fake_SetAnswer(const char* name, long value)
{
    std::lock_guard<std::mutex> lock(State().lock);
    State().answers[name] = value;
}

// Argument i of the last call of `name`, or -999 when there is none.
FAKE_API long Fake_LastArg(const char* name, int i)
{
    std::lock_guard<std::mutex> lock(State().lock);
    auto it = State().lastArgs.find(name);
    if (it == State().lastArgs.end() || i < 0 || static_cast<size_t>(i) >= it->second.size())
        return -999;
    return it->second[static_cast<size_t>(i)];
}
