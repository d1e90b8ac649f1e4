// Worker-thread frame shared by every parallel loop of the library.
#ifndef LUMORA_THREADS_H
#define LUMORA_THREADS_H

#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#else
// Without OpenMP the library is a working one-thread build: pragmas are
// ignored by the compiler and these stand-ins answer the thread queries.
inline int omp_get_num_procs() { return 1; }
inline int omp_get_thread_limit() { return 1; }
inline int omp_get_num_threads() { return 1; }
inline int omp_get_thread_num() { return 0; }
#endif

// Largest team a region is ever started with. The OpenMP run time crashes
// the process when asked for around 10^5 threads; a few thousand always
// start, and no sensible request comes near this bound.
const int lumora_max_threads = 1024;

// Thread rule: a request <= 0 means one thread per processor; a positive
// request is honoured unchanged, lowered only by OMP_THREAD_LIMIT and by
// lumora_max_threads. Always at least 1.
int thread_count(int request);

// Contiguous block [begin, end) of 0 .. n-1 owned by thread `thread` of a team
// of `team`: the first n mod team threads take one index more. This is the
// split of OpenMP's static schedule without a chunk size.
struct IndexRange {
    int64_t begin;
    int64_t end;
};
IndexRange static_share(int64_t n, int thread, int team);

// Balanced split of an outer index whose iterations carry unequal work:
// thread `thread` of `team` gets the contiguous block [begin, end) of
// 0 .. n-1 whose cumulative work comes closest to an equal share, so that a
// pair loop shares pairs rather than indices. `work_before(i)` is the work of
// the indices 0 .. i-1 (non-decreasing, work_before(0) = 0); thread t starts
// at the first index whose prefix reaches floor(t W / team), W = work_before(n).
// Deterministic for a given team size; the last thread always ends at n.
IndexRange weighted_share(const int64_t* work_before, int64_t n, int thread, int team);

// The same for the pairs i < j of 0 .. n-1 (index i carries n - 1 - i pairs),
// with the prefix in closed form: with two threads the first one gets about
// the first 29% of the indices instead of half of them.
IndexRange pair_share(int64_t n, int thread, int team);

// Number of threads a parallel region actually gets for `request`.
int Cpp_omp_threads(int request);

// A worker thread that cannot get memory for a lazily filled kernel table
// records it here instead of throwing across the region boundary; the
// calling thread raises the R error once the region has ended.
void note_table_fill_failure();
void clear_table_fill_failure();
void stop_if_table_fill_failed();

#endif
