// qb::fx::MeterRing: meter records handed from the audio thread to the message thread without locks. One writer
// (push, audio thread) and one reader (drain, message thread); the writer never waits: a reader that falls a whole
// ring behind loses the oldest records and starts over from the newest it may take.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qb::fx
{
// A meter record: gathered over `span` samples.
struct Meter
{
    float inPk = 0.0f;  // highest absolute input sample, linear
    float outPk = 0.0f; // highest absolute output sample, linear
    float gr = 0.0f;    // deepest gain reduction, dB (<= 0)
    float span = 0.0f;  // samples covered
};

template <int LEN>
class MeterRing
{
    static_assert(LEN > 0 && (LEN & (LEN - 1)) == 0, "the ring's length is a power of two");

public:
    // Audio thread: appends one record. Never waits, allocates or fails.
    void push(const Meter& m) noexcept
    {
        const std::int64_t w = written.load(std::memory_order_relaxed);
        Slot& s = slots[w & (LEN - 1)];
        // Orders the count w before the fields' new values for a reader that sees one of them (see drain).
        std::atomic_thread_fence(std::memory_order_release);
        constexpr auto relaxed = std::memory_order_relaxed;
        s.inPk.store(m.inPk, relaxed);
        s.outPk.store(m.outPk, relaxed);
        s.gr.store(m.gr, relaxed);
        s.span.store(m.span, relaxed);
        written.store(w + 1, std::memory_order_release);
    }

    // Message thread: hands each record not yet drained to take(const Meter&), oldest first, at most `most` of them
    // (the newest, when more are waiting). Returns how many it handed on.
    template <typename Take>
    int drain(int most, Take&& take)
    {
        const std::int64_t w = written.load(std::memory_order_acquire);
        std::int64_t r = read;
        if (w - r < 0 || w - r > most)
        {
            r = w - std::min<std::int64_t>(w, most);
            read = r;
        }
        int handed = 0;
        for (; r < w; ++r)
        {
            const Slot& s = slots[r & (LEN - 1)];
            constexpr auto relaxed = std::memory_order_relaxed;
            const Meter rec{s.inPk.load(relaxed), s.outPk.load(relaxed), s.gr.load(relaxed), s.span.load(relaxed)};
            // Record r + LEN takes this place once `written` has reached it; if any field read was already written
            // for it, the fences make this load see that (push's release fence precedes its field stores), and the
            // record, perhaps torn, is dropped with the rest: the next drain starts over from the newest.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (written.load(relaxed) - r >= LEN) break;
            take(rec);
            ++handed;
            read = r + 1;
        }
        return handed;
    }

    // The writer's own thread (no record changes meanwhile): hands fold(const Meter&) the records pushed since
    // `cursor` (the caller's own count, from 0), the newest LEN at most, oldest first, and moves the cursor on.
    // Takes nothing from the reader. Returns how many it handed on.
    template <typename Fold>
    int foldSince(std::int64_t& cursor, Fold&& fold) const noexcept
    {
        const std::int64_t w = written.load(std::memory_order_relaxed);
        int handed = 0;
        for (std::int64_t r = std::max(cursor, w - LEN); r < w; ++r, ++handed)
        {
            const Slot& s = slots[r & (LEN - 1)];
            constexpr auto relaxed = std::memory_order_relaxed;
            fold(Meter{s.inPk.load(relaxed), s.outPk.load(relaxed), s.gr.load(relaxed), s.span.load(relaxed)});
        }
        cursor = w;
        return handed;
    }

private:
    // A record's place. The writer may overwrite a record while the reader reads it (when the reader falls a whole
    // ring behind), so every field is an atomic and drain checks afterwards whether it was overwritten.
    struct Slot
    {
        std::atomic<float> inPk{0.0f};
        std::atomic<float> outPk{0.0f};
        std::atomic<float> gr{0.0f};
        std::atomic<float> span{0.0f};
    };

    Slot slots[static_cast<std::size_t>(LEN)];
    std::atomic<std::int64_t> written{0}; // records pushed so far
    std::int64_t read = 0;                // records drained (or skipped) so far; the reader's own
};
} // namespace qb::fx
