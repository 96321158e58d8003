/*
 * Holds the helper's one shared state and its small services: a monotonic millisecond clock, trace
 * lines stamped with it and flushed at once, and a quit that runs only once.
 */
#include "State.h"

#include <ctime>

namespace qb::webhelper
{

Helper helper;

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1.0e6;
}

void traceLine(const char* what, const char* text, size_t len)
{
    if (helper.trace == nullptr) return;
    std::fprintf(helper.trace, "%.3f %s ", monotonicMs(), what);
    std::fwrite(text, 1, len, helper.trace);
    std::fputc('\n', helper.trace);
    std::fflush(helper.trace);
}

void quit()
{
    if (helper.quitting) return;
    helper.quitting = true;
    // Before gtk_main runs there is no loop to leave; the flag alone then keeps main from entering
    // it.
    if (gtk_main_level() > 0) gtk_main_quit();
}

} // namespace qb::webhelper
