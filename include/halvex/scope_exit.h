// The leave half of an enter/leave pair, run when the scope ends by return
// or by exception: an operation that throws still leaves what it entered.
#pragma once

#include <utility>

namespace halvex {

template <class Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) : m_fn(std::move(fn)) {}
    ~ScopeExit() { m_fn(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Fn m_fn;
};

} // namespace halvex
