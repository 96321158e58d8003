// Fuzzes qbcomp's reading of sound files (qbcomp::readAudioFile: WAV, AIFF and FLAC opened and read through as a render
// reads them). Rules: nothing crashes or trips a sanitizer, and the time and memory a file takes follow its size, not
// what its header claims (libFuzzer's -timeout and -rss_limit_mb end the run otherwise).
#include "FuzzSupport.h"

#include "AudioFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qbfuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qbcomp::readAudioFile(data, size);
    return 0;
}
