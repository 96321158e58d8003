// Shared by the fuzzers: JUCE's message manager for the whole run (as in a host), and the way a fuzzer reports a broken
// rule (a crash libFuzzer keeps with the input that caused it).
#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace qbfuzz
{
// Call once from LLVMFuzzerInitialize. JUCE stays up until the process ends: libFuzzer leaves through exit(), after
// which JUCE's own statics are gone and a shutdown would free them twice.
inline void initialiseJuce()
{
    juce::initialiseJuce_GUI();
}

// Ends the run as a failure: libFuzzer saves the input as crash-<hash>.
[[noreturn]] inline void fail(const char* what, const juce::String& detail = {})
{
    std::fprintf(stderr, "fuzz rule broken: %s %s\n", what, detail.toRawUTF8());
    std::fflush(stderr);
    std::abort();
}
} // namespace qbfuzz
