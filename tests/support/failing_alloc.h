// Makes this program's operator new fail on demand, so a test reaches the
// path a library takes when memory runs out. A test program that links
// halvex_failing_alloc has its global operator new and delete replaced, for
// every library in the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvex::test {

class AllocationFailure {
public:
    enum class Scope { kAllThreads, kThisThread };

    // While this lives, every allocation of fewer than `below` bytes throws
    // std::bad_alloc, on every thread or on the constructing one only.
    explicit AllocationFailure(Scope scope = Scope::kAllThreads, std::size_t below = SIZE_MAX);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

private:
    Scope m_scope;
};

} // namespace halvex::test
