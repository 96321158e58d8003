// The processing frame: the shell's fixed work around the engine for every audio block. Audio thread; allocates nothing
// unless a block is longer than the one announced to prepareToPlay.
#include "QbShell/ShellProcessor.h"

#include <cmath>
#include <limits>

namespace qb
{
namespace
{
// Returns x when it is finite and 0 otherwise: a NaN fails the comparison and an infinity equals
// the limit, so both come out as 0.
inline float clean(float x) noexcept
{
    return std::abs(x) < std::numeric_limits<float>::infinity() ? x : 0.0f;
}

// Grows a two-channel buffer to at least n samples; it never shrinks.
void growTo(juce::AudioBuffer<float>& b, int n)
{
    // Existing content is not kept and extra space is not cleared, so the caller must write every
    // sample it later reads; a request smaller than the current size changes nothing.
    if (b.getNumChannels() < 2 || b.getNumSamples() < n) b.setSize(2, n, false, false, true);
}
} // namespace

HostInfo ShellProcessor::readHostInfo(juce::AudioPlayHead* playHead)
{
    HostInfo info;
    // With no play head, or no position for this block, the caller gets a default HostInfo.
    if (playHead == nullptr) return info;
    const auto position = playHead->getPosition();
    if (!position.hasValue()) return info;

    // A tempo that is not finite or is at most 1 BPM is ignored, leaving hasBpm false.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite(*bpm) && *bpm > 1.0)
    {
        info.bpm = *bpm;
        info.hasBpm = true;
    }
    info.playing = position->getIsPlaying();
    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite(*ppq))
    {
        info.ppq = *ppq;
        info.hasPosition = true;
    }
    if (const auto sig = position->getTimeSignature(); sig.hasValue())
    {
        const int d = sig->denominator;
        // A signature is taken only with a power-of-two denominator from 1 to 32 and a numerator
        // from 1 to 64; otherwise both fields keep their defaults.
        const bool beatOk = d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32;
        if (sig->numerator >= 1 && sig->numerator <= 64 && beatOk)
        {
            info.numerator = sig->numerator;
            info.denominator = d;
        }
    }
    return info;
}

HostInfo ShellProcessor::publishHostInfo() noexcept
{
    const auto info = readHostInfo(getPlayHead());
    hostBpm.store(static_cast<float>(info.bpm));
    hostPlaying.store(info.playing);
    hostPpq.store(info.ppq);
    hostHasPosition.store(info.hasPosition);
    return info;
}

void ShellProcessor::runMidi(juce::MidiBuffer& midi, int numSamples)
{
    // The parameter values are taken before the transport so the engine sees both for the same
    // block.
    snapshot(values.data());
    const auto info = publishHostInfo();
    engine->processMidi(midi, numSamples, values.data(), info);
}

void ShellProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // A host that plays before preparing gets silence: the engine is not set up yet.
    if (!prepared)
    {
        buffer.clear();
        return;
    }

    const int n = buffer.getNumSamples();

    // For a MIDI effect the audio is silenced and only MIDI runs. A note-on (status 0x9n) with a
    // nonzero velocity sets the meter peak to full; a zero velocity counts as a note-off and does
    // not.
    if (config.midiEffect)
    {
        buffer.clear();
        runMidi(midi, n);
        for (const auto event : midi)
        {
            const auto* bytes = event.data;
            if (event.numBytes >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0)
            {
                peak.store(1.0f);
                break;
            }
        }
        return;
    }
    if (config.wantsMidi) runMidi(midi, n);
    if (config.instrument)
    {
        buffer.clear();
        runMidi(midi, n);
    }

    // ch is limited by both the main output bus and the host buffer. Example: a stereo output with
    // a four-channel buffer (input plus side-chain) gives ch 2 and nProc 2.
    const int outCh = getBusCount(false) > 0 ? getChannelCountOfBus(false, 0) : 0;
    const int ch = juce::jmin(outCh, buffer.getNumChannels());
    const int nProc = juce::jmin(ch, 2);
    const bool monoIn = getBusCount(true) > 0 && getChannelCountOfBus(true, 0) == 1;
    // This returns before the host info and meters are published, so an empty block leaves them
    // unchanged.
    if (n <= 0 || ch <= 0) return;

    // Side-chain: its channels follow the main input's in the host buffer.
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    if (config.sidechain && getBusCount(true) >= 2)
    {
        const auto* sideBus = getBus(true, 1);
        const int sideChannels = sideBus != nullptr ? sideBus->getNumberOfChannels() : 0;
        if (sideChannels > 0)
        {
            // A mono side-chain feeds the same channel to both sides; an index past the buffer's
            // channels gives silence on that side.
            const int first = sideBus->getChannelIndexInProcessBlockBuffer(0);
            const int second = sideChannels > 1 ? first + 1 : first;
            growTo(sideBuffer, n);
            const int available = buffer.getNumChannels();
            for (int c = 0; c < 2; ++c)
            {
                const int source = c == 0 ? first : second;
                if (source < available)
                    sideBuffer.copyFrom(c, 0, buffer, source, 0, n);
                else
                    sideBuffer.clear(c, 0, n);
            }
            sideLeft = sideBuffer.getReadPointer(0);
            sideRight = sideBuffer.getReadPointer(1);
        }
    }

    // A mono input is copied to the right channel so the engine always gets two channels to
    // process.
    if (monoIn && ch >= 2) buffer.copyFrom(1, 0, buffer, 0, 0, n);

    // Channels the host gave no input for.
    const int lastOut = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
    // Channels below nProc are left for the engine. Example: mono in, stereo out gives a start of
    // max(1, 2) = 2, because channel 1 was filled above.
    for (int c = juce::jmax(getTotalNumInputChannels(), nProc); c < lastOut; ++c) buffer.clear(c, 0, n);

    snapshot(values.data());
    const auto info = publishHostInfo();
    // A target of 1 fades to the dry signal. When the engine handles bypass itself, the target
    // stays 0.
    const float target =
        (bypassIndex >= 0 && values[static_cast<size_t>(bypassIndex)] > 0.5f && !config.engineBypass) ? 1.0f : 0.0f;

    // The dry copy: the clean input, delayed by the latency the engine had at prepareToPlay. Without a delay to feed
    // and with the bypass fade resting on the processed signal it would never be heard: then it is not made.
    const int latency = delayLine.getNumSamples() - 1;
    // prepareToPlay sizes the delay line to latency + 1, so this recovers the latency it had
    // there.
    const bool dryHeard = latency > 0 || bypassMix != 0.0f || target != 0.0f;
    const int dryChannels = ch == 1 ? 1 : 2;
    if (dryHeard) growTo(dryBuffer, n);
    for (int c = 0; dryHeard && c < dryChannels; ++c)
    {
        const float* in = buffer.getReadPointer(c);
        float* dry = dryBuffer.getWritePointer(c);
        if (latency <= 0)
        {
            for (int i = 0; i < n; ++i) dry[i] = clean(in[i]);
            continue;
        }
        float* ring = delayLine.getWritePointer(c);
        int pos = delayPos;
        // The ring uses indices 0 to latency - 1, and each slot is read before it is overwritten.
        // Example: with latency 3, a sample written at position 0 is read three samples later.
        for (int i = 0; i < n; ++i)
        {
            const float x = clean(in[i]);
            dry[i] = ring[pos];
            ring[pos] = x;
            if (++pos == latency) pos = 0;
        }
    }
    // Each channel starts from the same delayPos, so it advances once after all channels. Example:
    // delayPos 2, n 5, latency 3 gives 7 % 3 = 1.
    if (latency > 0) delayPos = static_cast<int>((static_cast<long long>(delayPos) + n) % latency);

    engine->setSidechain(sideLeft, sideRight);
    // The view refers to the first nProc channels of the host buffer, so the engine writes its
    // output in place.
    juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), nProc, n);
    engine->process(view, values.data(), info);

    float* out0 = buffer.getWritePointer(0);
    float* out1 = dryChannels == 2 ? buffer.getWritePointer(1) : nullptr;
    const float* dry0 = dryBuffer.getReadPointer(0);
    const float* dry1 = dryBuffer.getReadPointer(1);
    float blockPeak = 0.0f;
    double sumSquares = 0.0;
    float mix = bypassMix;
    if (!dryHeard)
    {
        // The fade at rest on the processed signal: each output sample is the engine's, cleaned.
        for (int i = 0; i < n; ++i)
        {
            const float y0 = clean(out0[i]);
            out0[i] = y0;
            blockPeak = juce::jmax(blockPeak, std::abs(y0));
            sumSquares += static_cast<double>(y0) * y0;
            if (out1 != nullptr)
            {
                const float y1 = clean(out1[i]);
                out1[i] = y1;
                blockPeak = juce::jmax(blockPeak, std::abs(y1));
                sumSquares += static_cast<double>(y1) * y1;
            }
        }
    }
    for (int i = 0; dryHeard && i < n; ++i)
    {
        // The mix moves linearly toward the target by bypassStep per sample. At 48 kHz the step is
        // 1/960, so a full fade takes 960 samples and may span several blocks.
        mix = target > mix ? juce::jmin(mix + bypassStep, target) : juce::jmax(mix - bypassStep, target);
        const float y0 = (1.0f - mix) * clean(out0[i]) + mix * dry0[i];
        out0[i] = y0;
        blockPeak = juce::jmax(blockPeak, std::abs(y0));
        sumSquares += static_cast<double>(y0) * y0;
        if (out1 != nullptr)
        {
            const float y1 = (1.0f - mix) * clean(out1[i]) + mix * dry1[i];
            out1[i] = y1;
            blockPeak = juce::jmax(blockPeak, std::abs(y1));
            sumSquares += static_cast<double>(y1) * y1;
        }
    }
    // The mix is stored so that a fade still in progress continues into the next block.
    bypassMix = mix;

    // Here the peak only rises; the editor resets it by taking it.
    if (blockPeak > peak.load()) peak.store(blockPeak);
    // Here ch > 0 and n > 0, so nProc is at least 1 and the divisor is never zero.
    rms.store(static_cast<float>(std::sqrt(sumSquares / (static_cast<double>(nProc) * n))));
}
} // namespace qb
