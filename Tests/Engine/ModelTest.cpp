/*
 * Checks how the model setting becomes a table index and what the five-entry model table holds. It
 * also checks how Engine turns the model and look-ahead settings into a latency and a look-ahead
 * sample count. The tests fill a zeroed array of 16 floats and set only the entries at
 * Engine::iModel and Engine::iLook.
 */
#include "Comp/Model.h"
#include "Comp/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
struct ModelCase
{
    float setting;
    int model;
};

TEST(Model, TheModelSettingRoundsHalvesToEvenAndStaysInRange)
{
    // Halves round to even, so 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. Out-of-range and infinite
    // settings clamp to 0..4, and NaN selects model 0.
    const ModelCase cases[] = {{0.0f, 0},
                               {1.0f, 1},
                               {2.5f, 2},
                               {3.5f, 4},
                               {1.5f, 2},
                               {0.5f, 0},
                               {2.49f, 2},
                               {2.51f, 3},
                               {-1.0f, 0},
                               {9.0f, 4},
                               {4.4f, 4},
                               {-0.5f, 0},
                               {1e30f, 4},
                               {-1e30f, 0},
                               {std::numeric_limits<float>::infinity(), 4},
                               {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(comp::modelIndex(c.setting), c.model) << "model setting " << c.setting;
}

TEST(Model, TheTableListsTheFiveModelsInSettingOrder)
{
    const char* names[] = {"Clean", "VCA", "FET", "Opto", "Vari-Mu"};
    for (int i = 0; i < comp::NUM_MODELS; ++i) EXPECT_STREQ(comp::MODELS[i].name, names[i]);
    // Only the FET reads its level after the gain element; only the opto cell has two stages; only Vari-Mu is
    // progressive; colour: VCA and FET odd, Vari-Mu even.
    EXPECT_TRUE(comp::MODELS[2].feedback);
    EXPECT_TRUE(comp::MODELS[3].twoStage);
    EXPECT_TRUE(comp::MODELS[4].progressive);
    EXPECT_EQ(comp::MODELS[1].colour, comp::colourOdd);
    EXPECT_EQ(comp::MODELS[2].colour, comp::colourOdd);
    EXPECT_EQ(comp::MODELS[4].colour, comp::colourEven);
}

struct DelayCase
{
    int model;
    float lookMs;
    double fs;
    int latency;
};

TEST(Model, EachModelAddsItsDelayToTheLookAhead)
{
    // Clean L, VCA L + 81, FET 81 (no look-ahead), Opto L, Vari-Mu L + 81; halves round to even.
    const DelayCase cases[] = {
        {0, 10.0f, 48000.0, 480},   {1, 10.0f, 48000.0, 561}, {2, 10.0f, 48000.0, 81}, {2, 20.0f, 96000.0, 81},
        {3, 10.0f, 48000.0, 480},   {4, 10.0f, 48000.0, 561}, {4, 0.0f, 48000.0, 81},  {0, 5.0f, 44100.0, 220},
        {0, 20.0f, 192000.0, 3840}, {1, 0.0f, 44100.0, 81},   {0, 0.0f, 48000.0, 0},   {3, 1.5f, 44100.0, 66},
    };
    // 10 ms at 48 kHz is 480 samples, and VCA and Vari-Mu add 81, giving 561. 1.5 ms at 44.1 kHz
    // is 66.15 samples, which gives 66. 5 ms at 44.1 kHz is 220.5, which rounds to even, giving
    // 220. The FET reports 81 at any look-ahead setting.
    for (const auto& c : cases)
    {
        float values[16] = {};
        values[comp::Engine::iModel] = static_cast<float>(c.model);
        values[comp::Engine::iLook] = c.lookMs;
        EXPECT_EQ(comp::Engine::latencyFor(values, c.fs), c.latency)
            << comp::MODELS[c.model].name << " with " << c.lookMs << " ms at " << c.fs << " Hz";
    }
}

TEST(Model, AnUnusableLookAheadNeverLeavesTheRings)
{
    // These NaN, negative, huge and infinite settings at 192 kHz must still give a count within
    // 0..MAX_LOOK. The test uses VCA, whose look-ahead counts, unlike the FET's.
    const float looks[] = {std::numeric_limits<float>::quiet_NaN(), -5.0f, 1e9f,
                           std::numeric_limits<float>::infinity()};
    for (float look : looks)
    {
        const int n = comp::Engine::lookSamples(comp::MODELS[1], look, 192000.0);
        EXPECT_GE(n, 0) << look;
        EXPECT_LE(n, comp::Engine::MAX_LOOK) << look;
    }
}
} // namespace
