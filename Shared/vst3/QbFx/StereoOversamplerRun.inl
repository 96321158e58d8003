// The body of StereoOversampler::run, included twice by StereoOversampler.cpp: once for plain SSE2 and once for AVX,
// each inside its own namespace that first defines the four-lane type V (two sample pairs) and its operations:
//     V load(const double*), void store(double*, V), V both(double), + - * /, V sqrt(V), V abs(V),
//     V whereGreater(V a, V b, V yes, V no) (lane by lane, ordered), bool greaterInAll(V a, V b).
// Every lane goes through the same IEEE operations in the same order as StereoOversampler::step and Adaa::flat do for
// it, so the results are the same bits; the work is only regrouped: a chunk of base steps goes through each stage in
// turn (all first-stage interpolations, all second-stage ones, all curve values, ...), two outputs per instruction.
// No include guard: meant to be included more than once.

#define QB_RUN_INLINE inline __attribute__((always_inline))

// Steps per chunk: the chunk and the filters' history must fit the rings (x and w: 16 + 73 <= 128 pairs; bx and bw:
// 32 + 17 <= 64 pairs).
constexpr int CHUNK = 16;
constexpr unsigned X = 128; // base-rate rings, in pairs
constexpr unsigned B = 64;  // 2x rings, in pairs

// The rings and counters of one StereoOversampler.
struct Rings
{
    double* x;
    double* w0;
    double* w1;
    double* bx;
    double* bw0;
    double* bw1;
    const double* hb;  // first stage, each coefficient twice
    const double* hb2; // second stage, each coefficient twice
    std::int32_t* i;
    std::int32_t* j;
};

QB_RUN_INLINE void putPair(double* ring, unsigned length, unsigned k, const double* pair)
{
    const unsigned at = k & (length - 1);
    ring[2 * at] = ring[2 * (at + length)] = pair[0];
    ring[2 * at + 1] = ring[2 * (at + length) + 1] = pair[1];
}

// Two outputs of the folded symmetric sum at once: lanes (output k, output k + 1); lo and hi point at output k's
// pairs, output k + 1's lie one pair later. Per lane exactly pairSum: four partial sums by t mod 4, (s0 + s2) + (s1 +
// s3).
template <int N>
QB_RUN_INLINE V sum2(const double* h, const double* lo, const double* hi)
{
    V s0 = both(0.0), s1 = s0, s2 = s0, s3 = s0;
    for (int t = 0; t < N; t += 4)
    {
        s0 = s0 + both(h[2 * t]) * (load(lo - 2 * t) + load(hi + 2 * t));
        s1 = s1 + both(h[2 * t + 2]) * (load(lo - 2 * t - 2) + load(hi + 2 * t + 2));
        s2 = s2 + both(h[2 * t + 4]) * (load(lo - 2 * t - 4) + load(hi + 2 * t + 4));
        s3 = s3 + both(h[2 * t + 6]) * (load(lo - 2 * t - 6) + load(hi + 2 * t + 6));
    }
    return (s0 + s2) + (s1 + s3);
}

template <typename Curve>
QB_RUN_INLINE V curveF(V u)
{
    if constexpr (std::is_same_v<Curve, OddCurve>)
        return sqrt(both(1.0) + u * u) - (u * u) * both(0.5); // u * u / 2 exactly
    else
        return (u * u) * u / both(3.0);
}

template <typename Curve>
QB_RUN_INLINE V curvef(V u)
{
    if constexpr (std::is_same_v<Curve, OddCurve>)
        return u / sqrt(both(1.0) + u * u) - u;
    else
        return u * u;
}

// Adaa's mean of f from the previous input p (antiderivative Fp) to x (Fx), lane by lane.
template <typename Curve>
QB_RUN_INLINE V mean(V x, V Fx, V p, V Fp)
{
    const V d = x - p;
    const V lim = both(1e-5);
    if (greaterInAll(abs(d), lim)) return (Fx - Fp) / d;
    const V q = (Fx - Fp) / whereGreater(abs(d), lim, d, both(1.0));
    return whereGreater(abs(d), lim, q, curvef<Curve>(both(0.5) * (x + p)));
}

// One chunk of c (1..CHUNK) steps, in place on io (c pairs).
template <typename Curve>
QB_RUN_INLINE void chunk(const Rings& r, Adaa<Curve, Pair>& st, double scale, double* io, int c)
{
    // Linear scratch, in pairs. The 2x samples of the chunk are numbered m = 0 .. 2c - 1; the curve's inputs at 4x are
    // their even ones (e) and odd ones (o): 4x order e0, o0, e1, o1, ...
    alignas(32) double p1[2 * (CHUNK + 1)];
    alignas(32) double ue[2 * (2 * CHUNK + 1)], uo[2 * (2 * CHUNK + 1)]; // [0] is m = -1
    alignas(32) double fe[2 * (2 * CHUNK + 1)], fo[2 * (2 * CHUNK + 1)];
    alignas(32) double ae[2 * (2 * CHUNK + 4)], ao[2 * (2 * CHUNK + 4)]; // [0 .. 3] are m = -4 .. -1
    alignas(32) double out[2 * (CHUNK + 1)];

    const unsigned i0 = static_cast<unsigned>(*r.i);
    const unsigned j0 = static_cast<unsigned>(*r.j);

    // Inputs into the base-rate ring.
    for (int k = 0; k < c; ++k) putPair(r.x, X, i0 + static_cast<unsigned>(k), io + 2 * k);

    // Up, first stage: p1 of each step (two at a time; an odd last lane reads stale ring values and is dropped).
    for (int k = 0; k < c; k += 2)
    {
        const double* win = r.x + 2 * ((i0 + static_cast<unsigned>(k) - 71u) & (X - 1));
        store(p1 + 2 * k, both(2.0) * sum2<36>(r.hb, win + 2 * 35, win + 2 * 36));
    }
    // The 2x samples: p0 (the centre tap) and p1 of each step.
    for (int k = 0; k < c; ++k)
    {
        const unsigned ui = i0 + static_cast<unsigned>(k);
        const unsigned uj = j0 + 2u * static_cast<unsigned>(k);
        putPair(r.bx, B, uj, r.x + 2 * ((ui - 36u) & (X - 1)));
        putPair(r.bx, B, uj + 1u, p1 + 2 * k);
    }

    // Up, second stage: the curve's inputs, already scaled.
    const int n2 = 2 * c;
    const V s = both(scale);
    for (int m = 0; m < n2; m += 2)
    {
        const double* win = r.bx + 2 * ((j0 + static_cast<unsigned>(m) - 15u) & (B - 1));
        store(ue + 2 * (m + 1), s * load(win + 2 * 7));
        store(uo + 2 * (m + 1), s * (both(2.0) * sum2<8>(r.hb2, win + 2 * 7, win + 2 * 8)));
    }

    // The curve stage: antiderivatives, means, then the 8-tap correction.
    st.x1.store(uo);
    st.F1.store(fo);
    for (int m = 0; m < n2; m += 2)
    {
        store(fe + 2 * (m + 1), curveF<Curve>(load(ue + 2 * (m + 1))));
        store(fo + 2 * (m + 1), curveF<Curve>(load(uo + 2 * (m + 1))));
    }
    for (int k = 1; k <= 4; ++k) // history: a(-1) = ao[-1], a(-2) = ae[-1], ...
    {
        st.z[(st.zi - (2 * k - 1)) & 7].store(ao + 2 * (4 - k));
        st.z[(st.zi - 2 * k) & 7].store(ae + 2 * (4 - k));
    }
    for (int m = 0; m < n2; m += 2)
    {
        const V e = load(ue + 2 * (m + 1)), Fe = load(fe + 2 * (m + 1));
        store(ae + 2 * (m + 4), mean<Curve>(e, Fe, load(uo + 2 * m), load(fo + 2 * m)));
        store(ao + 2 * (m + 4), mean<Curve>(load(uo + 2 * (m + 1)), load(fo + 2 * (m + 1)), e, Fe));
    }
    using A = Adaa<Curve, Pair>;
    const V h0 = both(A::h0), h1 = both(A::h1), h2 = both(A::h2), h3 = both(A::h3), norm = both(A::norm);
    for (int m = 0; m < n2; m += 2)
    {
        const auto E = [&](int back) { return load(ae + 2 * (m + 4 - back)); };
        const auto O = [&](int back) { return load(ao + 2 * (m + 4 - back)); };
        const V ye = (h0 * (O(2) + E(2)) + h1 * (E(1) + O(3)) + h2 * (O(1) + E(3)) + h3 * (E(0) + O(4))) * norm;
        const V yo = (h0 * (E(1) + O(2)) + h1 * (O(1) + E(2)) + h2 * (E(0) + O(3)) + h3 * (O(0) + E(3))) * norm;
        alignas(32) double t[8];
        store(t, ye);
        store(t + 4, yo);
        const unsigned uj = j0 + static_cast<unsigned>(m);
        putPair(r.bw0, B, uj, t);
        putPair(r.bw0, B, uj + 1u, t + 2);
        putPair(r.bw1, B, uj, t + 4);
        putPair(r.bw1, B, uj + 1u, t + 6);
    }

    // Down, second stage: each step's pair of 2x samples at once (the even one to w0, the odd one to w1).
    for (int m = 0; m < n2; m += 2)
    {
        const unsigned uj = j0 + static_cast<unsigned>(m);
        const double* o = r.bw1 + 2 * ((uj - 16u) & (B - 1));
        const V y2 = both(0.5) * load(r.bw0 + 2 * ((uj - 8u) & (B - 1))) + sum2<8>(r.hb2, o + 2 * 7, o + 2 * 8);
        alignas(32) double t[4];
        store(t, y2);
        const unsigned ui = i0 + static_cast<unsigned>(m / 2);
        putPair(r.w0, X, ui, t);
        putPair(r.w1, X, ui, t + 2);
    }

    // Down, first stage.
    for (int k = 0; k < c; k += 2)
    {
        const unsigned ui = i0 + static_cast<unsigned>(k);
        const double* odd = r.w1 + 2 * ((ui - 72u) & (X - 1));
        store(out + 2 * k,
              both(0.5) * load(r.w0 + 2 * ((ui - 36u) & (X - 1))) + sum2<36>(r.hb, odd + 2 * 35, odd + 2 * 36));
    }
    for (int k = 0; k < 2 * c; ++k) io[k] = out[k];

    // The stage's state as the steps would have left it.
    st.x1 = Pair::at(uo + 2 * n2);
    st.F1 = Pair::at(fo + 2 * n2);
    const int zi = (st.zi + 4 * c) & 7;
    for (int k = 1; k <= 4; ++k)
    {
        const Pair o = Pair::at(ao + 2 * (n2 + 4 - k)), e = Pair::at(ae + 2 * (n2 + 4 - k));
        st.z[(zi - (2 * k - 1)) & 7] = st.z[((zi - (2 * k - 1)) & 7) + 8] = o;
        st.z[(zi - 2 * k) & 7] = st.z[((zi - 2 * k) & 7) + 8] = e;
    }
    st.zi = zi;
    *r.i = static_cast<std::int32_t>((i0 + static_cast<unsigned>(c)) & 65535u);
    *r.j = static_cast<std::int32_t>((j0 + static_cast<unsigned>(n2)) & 65535u);
}

template <typename Curve>
void run(const Rings& r, Adaa<Curve, Pair>& st, double scale, double* io, int n)
{
    if (!st.primed)
    {
        st.F1 = Curve::F(st.x1);
        st.primed = true;
    }
    for (int done = 0; done < n; done += CHUNK) chunk(r, st, scale, io + 2 * done, std::min(CHUNK, n - done));
}

#undef QB_RUN_INLINE
