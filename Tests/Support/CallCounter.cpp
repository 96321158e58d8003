// The interposed functions: each counts the call when its thread is armed and hands it to the C library (glibc's
// __libc_* entry points for the allocator, the next pthread_mutex_lock found after this program's for the locks).
// Thread-local counters in the program itself live in its static TLS block: reading them never allocates.
#include "CallCounter.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void* __libc_valloc(std::size_t);
    void __libc_free(void*);
}

namespace
{
thread_local bool armed = false;
thread_local qbtest::CallCounts counts;

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock = nullptr;
LockFunction realTryLock = nullptr;

void resolveLocks() noexcept
{
    if (realLock == nullptr) realLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (realTryLock == nullptr) realTryLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
}

// Where the dynamic loader's code lies: the allocator calls from there are its own (thread-local storage of a library
// loaded with dlopen, made when a thread first touches it), counted apart.
std::uintptr_t loaderStart = 0, loaderEnd = 0;

void findLoader() noexcept
{
    Dl_info info{};
    void* const symbol = dlsym(RTLD_DEFAULT, "__tls_get_addr");
    if (symbol == nullptr || dladdr(symbol, &info) == 0) return;
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* base) -> int
        {
            if (reinterpret_cast<void*>(object->dlpi_addr) != base) return 0;
            for (int i = 0; i < object->dlpi_phnum; ++i)
                if (object->dlpi_phdr[i].p_type == PT_LOAD)
                {
                    const auto start = object->dlpi_addr + object->dlpi_phdr[i].p_vaddr;
                    const auto end = start + object->dlpi_phdr[i].p_memsz;
                    if (loaderStart == 0 || start < loaderStart) loaderStart = start;
                    loaderEnd = std::max<std::uintptr_t>(loaderEnd, end);
                }
            return 1;
        },
        info.dli_fbase);
}

// Before main, while there is one thread.
[[maybe_unused]] const bool resolved = (resolveLocks(), findLoader(), true);

std::atomic<bool> tracing{false};
thread_local bool inTrace = false;

// Writes the calling stack to standard error: backtrace() and backtrace_symbols_fd() allocate nothing once the unwinder
// is loaded, and the guard keeps the trace's own calls out of it.
void trace(const char* what) noexcept
{
    if (!tracing.load(std::memory_order_relaxed) || inTrace) return;
    inTrace = true;
    void* frames[48];
    const int n = backtrace(frames, 48);
    [[maybe_unused]] auto written = write(2, what, __builtin_strlen(what));
    backtrace_symbols_fd(frames, n, 2);
    written = write(2, "\n", 1);
    inTrace = false;
}

// Counts an allocation made from the code at caller.
inline void allocated(void* caller) noexcept
{
    if (!armed) return;
    const auto at = reinterpret_cast<std::uintptr_t>(caller);
    if (at >= loaderStart && at < loaderEnd)
        ++counts.loaderAllocations;
    else
        ++counts.allocations;
    trace("counted allocation\n");
}
} // namespace

void qbtest::armCallCount(bool on) noexcept
{
    armed = on;
}

bool qbtest::callCountArmed() noexcept
{
    return armed;
}

qbtest::CallCounts qbtest::callCounts() noexcept
{
    return counts;
}

void qbtest::traceCountedCalls(bool on) noexcept
{
    if (on)
    {
        void* frame[1];
        backtrace(frame, 1);
    }
    tracing = on;
}

qbtest::CallCounts qbtest::operator-(const CallCounts& a, const CallCounts& b) noexcept
{
    return {a.allocations - b.allocations, a.frees - b.frees, a.locks - b.locks,
            a.loaderAllocations - b.loaderAllocations};
}

qbtest::CallCounts& qbtest::operator+=(CallCounts& a, const CallCounts& b) noexcept
{
    a.allocations += b.allocations, a.frees += b.frees, a.locks += b.locks;
    a.loaderAllocations += b.loaderAllocations;
    return a;
}

extern "C"
{
    void* malloc(std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_memalign(alignment, size);
    }

    void* valloc(std::size_t size)
    {
        allocated(__builtin_return_address(0));
        return __libc_valloc(size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        allocated(__builtin_return_address(0));
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr) return ENOMEM;
        *out = p;
        return 0;
    }

    void free(void* p)
    {
        if (armed && p != nullptr)
        {
            ++counts.frees;
            trace("counted free\n");
        }
        __libc_free(p);
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        if (armed)
        {
            ++counts.locks;
            trace("counted lock\n");
        }
        if (realLock == nullptr) resolveLocks();
        return realLock(mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        if (armed)
        {
            ++counts.locks;
            trace("counted lock\n");
        }
        if (realTryLock == nullptr) resolveLocks();
        return realTryLock(mutex);
    }
}
