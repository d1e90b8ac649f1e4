#include "sums/sample_sort.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/threads.h"

namespace {

// A double's bits as an unsigned key of the same order: negative numbers
// have every bit flipped, the others only the sign bit.
inline uint64_t order_key(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u >> 63) != 0 ? ~u : u | (uint64_t(1) << 63);
}

inline double from_key(uint64_t k)
{
    const uint64_t u = (k >> 63) != 0 ? k & ~(uint64_t(1) << 63) : ~k;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

const int digit_bits = 11;
const int buckets = 1 << digit_bits;
const int passes = (64 + digit_bits - 1) / digit_bits;

} // namespace

// Least-significant-digit radix sort on the keys, 11 bits a pass: each pass
// is a stable counting sort, each thread counting and then placing its own
// share of the keys after those of the lower threads in every bucket, so the
// result does not depend on the split. A pass whose digit is the same for
// every key is skipped. The keys live in the output's storage and one buffer
// (fresh memory is slow to touch: one buffer, not two, and neither is
// cleared first, which would be a pass no thread shares and nothing polls).
// Every thread asks for an interrupt between strides of keys, and R's thread
// keeps asking while it waits for the rest of the team (TeamArrivals); an
// interrupt leaves `to` in no particular order, and the caller raises it
// (stop_if_interrupted()).
bool sort_sample(const double* from, double* to, int64_t n, int threads)
{
    if (n < 1) return true;
    if (n == 1) {
        to[0] = from[0];
        return !std::isnan(from[0]);
    }
    // About a dozen memory passes over the keys.
    const int team = thread_count_for(threads, 12.0 * static_cast<double>(n));
    static_assert(sizeof(double) == sizeof(uint64_t), "a key per double");
    std::unique_ptr<uint64_t[]> buffer(new uint64_t[static_cast<size_t>(n)]);
    std::vector<int64_t> count(static_cast<size_t>(team) * buckets);
    std::vector<int64_t> edge(static_cast<size_t>(team) + 1);
    for (int t = 0; t <= team; ++t) edge[t] = n / team * t + std::min<int64_t>(t, n % team);
    // Keys into the buffer first (the input is read once, and a NaN found
    // before the output is written); then the passes alternate between the
    // output's storage (read and written through memcpy) and the buffer.
    uint64_t* keys = buffer.get();
    std::atomic<bool> has_nan(false);
    {
        TeamArrivals arrivals(team);
#pragma omp parallel for schedule(static, 1) num_threads(team)
        for (int t = 0; t < team; ++t) {
            bool nan_here = false;
            polled_range(edge[t], edge[t + 1], [&](int64_t i) {
                nan_here |= std::isnan(from[i]);
                keys[i] = order_key(from[i]);
            });
            if (nan_here) has_nan.store(true, std::memory_order_relaxed);
            arrivals.arrive();
        }
    }
    if (interrupt_pending()) return true;
    if (has_nan.load()) return false;
    uint64_t* home = reinterpret_cast<uint64_t*>(to);
    uint64_t* src = keys;
    uint64_t* dst = home;
    for (int pass = 0; pass < passes; ++pass) {
        const int shift = pass * digit_bits;
        std::fill(count.begin(), count.end(), 0);
        {
            TeamArrivals arrivals(team);
#pragma omp parallel for schedule(static, 1) num_threads(team)
            for (int t = 0; t < team; ++t) {
                int64_t* c = &count[static_cast<size_t>(t) * buckets];
                polled_range(edge[t], edge[t + 1], [&](int64_t i) { ++c[(src[i] >> shift) & (buckets - 1)]; });
                arrivals.arrive();
            }
        }
        if (interrupt_pending()) return true;
        const size_t first = static_cast<size_t>((src[0] >> shift) & (buckets - 1));
        int64_t in_first = 0;
        for (int t = 0; t < team; ++t) in_first += count[t * static_cast<size_t>(buckets) + first];
        if (in_first == n) continue;
        // Offsets: bucket by bucket, thread by thread within a bucket.
        int64_t offset = 0;
        for (int d = 0; d < buckets; ++d)
            for (int t = 0; t < team; ++t) {
                int64_t& c = count[static_cast<size_t>(t) * buckets + d];
                const int64_t here = c;
                c = offset;
                offset += here;
            }
        {
            TeamArrivals arrivals(team);
#pragma omp parallel for schedule(static, 1) num_threads(team)
            for (int t = 0; t < team; ++t) {
                int64_t* c = &count[static_cast<size_t>(t) * buckets];
                polled_range(edge[t], edge[t + 1],
                             [&](int64_t i) { dst[c[(src[i] >> shift) & (buckets - 1)]++] = src[i]; });
                arrivals.arrive();
            }
        }
        if (interrupt_pending()) return true;
        std::swap(src, dst);
    }
    // Back to doubles from the buffer (the output is written as doubles
    // only from keys held elsewhere).
    if (src == home) {
        TeamArrivals arrivals(team);
#pragma omp parallel for schedule(static, 1) num_threads(team)
        for (int t = 0; t < team; ++t) {
            polled_range(edge[t], edge[t + 1], [&](int64_t i) { keys[i] = home[i]; });
            arrivals.arrive();
        }
        if (interrupt_pending()) return true;
    }
    TeamArrivals arrivals(team);
#pragma omp parallel for schedule(static, 1) num_threads(team)
    for (int t = 0; t < team; ++t) {
        polled_range(edge[t], edge[t + 1], [&](int64_t i) { to[i] = from_key(keys[i]); });
        arrivals.arrive();
    }
    return true;
}
