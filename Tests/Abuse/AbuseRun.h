// How the host-abuse programs run: their common options and the lengths of the host calls they make. Plain C++;
// main's thread reads the options, each run's thread draws its own call lengths.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qbtest
{
struct AbuseSettings
{
    bool longRun = false;   // --long, or QB_ABUSE_LONG=1 in the environment
    std::uint32_t seed = 1; // --seed N
    std::string only;       // --only PART: that part alone
    bool wants(const char* part) const { return only.empty() || only == part; }
};

// Reads the option at argv[i] if it is a common one (moving i past its value); false when it is not.
inline bool readCommonOption(int argc, char** argv, int& i, AbuseSettings& s)
{
    if (std::strcmp(argv[i], "--long") == 0)
        s.longRun = true;
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
        s.seed = static_cast<std::uint32_t>(std::atol(argv[++i]));
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
        s.only = argv[++i];
    else
        return false;
    return true;
}

// Whether the environment asks for the long setting (QB_ABUSE_LONG=1, for the test command).
inline bool longFromEnvironment()
{
    const char* e = std::getenv("QB_ABUSE_LONG");
    return e != nullptr && std::strcmp(e, "1") == 0;
}

// The grid's sample rates and announced block sizes: 4 x 6 in the short setting, 11 x 16 from 8 to 192 kHz and 1 to
// 8192 samples in the long one.
inline std::vector<double> gridRates(bool longRun)
{
    if (longRun) return {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return {8000, 44100, 96000, 192000};
}
inline std::vector<int> gridBlocks(bool longRun)
{
    if (longRun) return {1, 2, 3, 7, 16, 32, 64, 100, 128, 256, 511, 512, 1024, 2048, 4096, 8192};
    return {1, 3, 64, 511, 4096, 8192};
}

// The length of a host's next call for an announced block: a tenth of them empty, a tenth the whole block, a tenth
// one sample, the rest anything from one sample to the block.
inline int nextCallLength(std::mt19937& rng, int block)
{
    const auto pick = rng() % 10;
    return pick == 0   ? 0
           : pick == 1 ? block
           : pick == 2 ? 1
                       : 1 + static_cast<int>(rng() % static_cast<unsigned>(block));
}
} // namespace qbtest
