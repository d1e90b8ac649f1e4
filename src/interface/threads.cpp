/*
 * Settles how many threads a parallel region gets and which contiguous block of indices each one
 * owns. Each split is computed from its arguments alone, so workers find their own blocks without
 * exchanging anything. The unequal splits share one bisection over a cumulative work function. A
 * process-wide flag carries a failure out of a region: workers set it, and the calling thread
 * tests it afterwards.
 */
#include <Rcpp.h>

#include <atomic>

#include "interface/threads.h"

int thread_count(int request)
{
    int n = request;
    if (n <= 0) n = omp_get_num_procs();
    const int limit = omp_get_thread_limit();
    if (limit > 0 && limit < n) n = limit;
    if (n > lumora_max_threads) n = lumora_max_threads;
    return n >= 1 ? n : 1;
}

IndexRange static_share(int64_t n, int thread, int team)
{
    int64_t q = n / team;
    int64_t rem = n % team;
    // For n = 10 and team = 4, q = 2 and rem = 2: threads 0 and 1 get [0, 3) and [3, 6), threads 2
    // and 3 get [6, 8) and [8, 10).
    if (thread < rem) {
        q += 1;
        rem = 0;
    }
    const int64_t begin = thread * q + rem;
    IndexRange range = {begin, begin + q};
    return range;
}

namespace {

// floor(t W / team) without forming t W, which can exceed 64 bits.
int64_t work_target(int64_t total, int thread, int team)
{
    // For total 10, team 4 and thread 3 this is 2 * 3 + 6 / 4 = 7, the floor of 30 / 4.
    return (total / team) * thread + ((total % team) * thread) / team;
}

// Pairs i < j with i below `i`: sum_{k < i} (n - 1 - k).
int64_t pairs_before(int64_t n, int64_t i)
{
    return i * (n - 1) - i * (i - 1) / 2;
}

// First index i in [0, n] with prefix(i) >= target, by bisection.
template <typename Prefix>
int64_t first_reaching(int64_t n, int64_t target, Prefix prefix)
{
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (prefix(mid) >= target) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

template <typename Prefix>
IndexRange balanced_share(int64_t n, int thread, int team, Prefix prefix)
{
    const int64_t total = prefix(n);
    IndexRange range;
    // One thread's end and the next one's begin use the same target, so the blocks meet without
    // gap or overlap.
    range.begin = thread == 0 ? 0 : first_reaching(n, work_target(total, thread, team), prefix);
    range.end = thread + 1 >= team ? n : first_reaching(n, work_target(total, thread + 1, team), prefix);
    if (range.end < range.begin) range.end = range.begin;
    return range;
}

} // namespace

IndexRange weighted_share(const int64_t* work_before, int64_t n, int thread, int team)
{
    return balanced_share(n, thread, team, [work_before](int64_t i) { return work_before[i]; });
}

IndexRange pair_share(int64_t n, int thread, int team)
{
    return balanced_share(n, thread, team, [n](int64_t i) { return pairs_before(n, i); });
}

int Cpp_omp_threads(int request)
{
    const int n = thread_count(request);
    int result = 1;
#pragma omp parallel num_threads(n)
    {
        if (omp_get_thread_num() == 0) result = omp_get_num_threads();
    }
    return result;
}

static std::atomic<bool> table_fill_failed(false);

void note_table_fill_failure()
{
    table_fill_failed.store(true, std::memory_order_release);
}

void clear_table_fill_failure()
{
    table_fill_failed.store(false, std::memory_order_release);
}

void stop_if_table_fill_failed()
{
    // Reading and clearing in one step makes each recorded failure raise one error and leaves the
    // flag ready for the next region.
    if (table_fill_failed.exchange(false, std::memory_order_acq_rel))
        Rcpp::stop("Not enough memory for a kernel convolution table.");
}
