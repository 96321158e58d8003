// Counts calls to the global allocator in the test binary, to prove that a stretch of code never allocates.
// Any thread may allocate; counting is always on and costs one atomic add.
#pragma once

#include <cstdint>

namespace qbtest
{
// Number of calls to operator new (every form) and malloc-backed allocation made through it since the program began.
std::uint64_t allocationCount() noexcept;

// Counts the allocations made while it lives.
class AllocationScope
{
public:
    AllocationScope() noexcept : start(allocationCount()) {}
    std::uint64_t allocations() const noexcept { return allocationCount() - start; }

private:
    std::uint64_t start;
};
} // namespace qbtest
