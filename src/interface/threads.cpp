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
    if (thread < rem) {
        q += 1;
        rem = 0;
    }
    const int64_t begin = thread * q + rem;
    IndexRange range = {begin, begin + q};
    return range;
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
    if (table_fill_failed.exchange(false, std::memory_order_acq_rel))
        Rcpp::stop("Not enough memory for a kernel convolution table.");
}
