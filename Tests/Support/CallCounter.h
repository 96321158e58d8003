// Counts, per thread, the calls to the C library's allocator (malloc, free and their kin) and to pthread_mutex_lock
// that a thread makes while it has armed the count: linked into a test program, CallCounter.cpp interposes those
// functions for the whole process (the program, JUCE, the C++ library and any plugin it loads) and passes every call on
// to the C library. Arming costs nothing on other threads; it is meant to bracket the audio thread's calls into our
// code. Scopes nest: an inner one counts its part of an outer one's calls.
#pragma once

#include <cstdint>

namespace qbtest
{
struct CallCounts
{
    std::uint64_t allocations = 0; // malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc, valloc
    std::uint64_t frees = 0;       // free
    std::uint64_t locks = 0;       // pthread_mutex_lock, pthread_mutex_trylock
    // Allocations by the dynamic loader: a loaded library's thread-local storage, made when a thread first uses it.
    std::uint64_t loaderAllocations = 0;

    bool any() const noexcept { return allocations + frees + locks + loaderAllocations > 0; }
};

// Starts (true) or stops counting on the calling thread. Any thread; never allocates or locks.
void armCallCount(bool on) noexcept;

// Whether the calling thread counts now. Any thread; never allocates or locks.
bool callCountArmed() noexcept;

// What the calling thread did while armed, since it started. Any thread; never allocates or locks.
CallCounts callCounts() noexcept;

// While on, every counted call also writes its stack (return addresses, with the module and the nearest exported
// symbol; `addr2line -f -C -e MODULE OFFSET` names the rest) to standard error, to find where a count comes from.
// Message thread, before the counted threads run; the first call loads the unwinder (it allocates).
void traceCountedCalls(bool on) noexcept;

CallCounts operator-(const CallCounts& a, const CallCounts& b) noexcept;
CallCounts& operator+=(CallCounts& a, const CallCounts& b) noexcept;

// Counts the calling thread's calls while it lives.
class ArmedScope
{
public:
    ArmedScope() noexcept
        : start(callCounts())
        , outer(callCountArmed())
    {
        armCallCount(true);
    }
    ~ArmedScope() { armCallCount(outer); }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
    CallCounts counts() const noexcept { return callCounts() - start; }

private:
    CallCounts start;
    bool outer;
};
} // namespace qbtest
