// Worker-thread frame shared by every parallel loop of the library.
#ifndef LUMORA_THREADS_H
#define LUMORA_THREADS_H

#include <atomic>
#include <cstdint>
#include <thread>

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

// Called once when R loads the library, on R's thread: remembers that thread
// (the only one that polls R for interrupts) and registers the fork handler.
void init_thread_frame();

// Thread rule: a request <= 0 means one thread per processor; a positive
// request is honoured, lowered by OMP_THREAD_LIMIT and lumora_max_threads,
// and then by what the process can start without the run time ending it:
// - in a child made by fork() every region runs on one thread (the OpenMP
//   run time's worker pool does not survive a fork; a team there would wait
//   for threads that do not exist);
// - the address-space limit (RLIMIT_AS) leaves room for the threads' stacks
//   (OMP_STACKSIZE, else the system's default) and some memory to spare;
// - the first time a team larger than any before is wanted, that many
//   threads are created and joined as a probe; if the system refuses some,
//   the team is cut to the ones it granted.
// Always at least 1.
int thread_count(int request);

// The same for a loop of about `work` kernel evaluations (pairs times terms,
// points times the observations they see): each thread gets at least
// min_thread_work() of them, so that small work runs on one thread, where
// starting a team would cost more than it saves.
int thread_count_for(int request, double work);

// Kernel evaluations per thread below which a loop does not use another
// thread: 32768 (a fraction of a millisecond of work), or the positive whole
// number in the environment variable LUMORA_MIN_THREAD_WORK.
double min_thread_work();

// Thread count the R functions use by default: half the processors the
// process may run on (at least 1), capped by OMP_THREAD_LIMIT and
// lumora_max_threads. No thread is started to find it; each routine applies
// the other caps of thread_count() when it runs.
int default_thread_count();

// ---- User interrupts inside long loops ----------------------------------
//
// A long loop asks interrupt_pending() at bounded intervals (every few
// thousand kernel evaluations; InterruptPoll counts them) from any thread of
// a region, or from the calling thread outside any region, and leaves its
// loop as soon as it answers true. Only R's own thread polls R, through
// R_ToplevelExec (so that R's jump cannot cross C++ frames), at most once per
// interrupt_poll_ms; the answer is a process-wide flag, so that every thread
// of the team stops within one interval. After the region, the calling
// thread calls stop_if_interrupted(): when an interrupt was seen it clears
// the flag and throws Rcpp's interrupt exception, which the entry wrapper
// turns into R's interrupt condition after the C++ frames (and their
// containers) have been unwound; no partial result reaches R.
//
//     InterruptPoll poll;
//     #pragma omp parallel ...
//     for (...) { work; if (poll.stop(units_done)) break; }   // poll private to each thread
//     stop_if_interrupted();
//
// Every routine that asks interrupt_pending() calls stop_if_interrupted()
// before it returns.
const int interrupt_poll_ms = 10;
bool interrupt_pending();
void stop_if_interrupted();

// Work counter of one thread: stop(units) adds the units done since the last
// call and asks interrupt_pending() once per interrupt_poll_work of them.
const int64_t interrupt_poll_work = 4096;
struct InterruptPoll {
    int64_t work = 0;
    bool stop(int64_t units)
    {
        work += units;
        if (work < interrupt_poll_work) return false;
        work = 0;
        return interrupt_pending();
    }
};

// body(i) for i in [begin, end) in strides of polled_stride indices (a pass
// over 10^8 values takes most of a second; a stride, about a millisecond),
// asking interrupt_pending() before each; false when an interrupt cut it
// short. For the plain passes over a whole sample.
const int64_t polled_stride = int64_t(1) << 18;
template <typename Body>
bool polled_range(int64_t begin, int64_t end, Body body)
{
    for (int64_t from = begin; from < end; from += polled_stride) {
        if (interrupt_pending()) return false;
        const int64_t to = end - from < polled_stride ? end : from + polled_stride;
        for (int64_t i = from; i < to; ++i) body(i);
    }
    return true;
}

// True on R's thread (the one that loaded the library).
bool on_r_thread();

// The end of a parallel region's shares. Each thread of the team calls
// arrive() once when its share is done; R's thread then waits for the rest
// of the team while it keeps asking interrupt_pending(), so that a worker
// the system runs late does not hold an interrupt at the region's closing
// barrier (where R's thread would wait without polling). After an
// interrupt it stops waiting; the workers see the flag at their next poll.
class TeamArrivals {
public:
    explicit TeamArrivals(int team) : team_(team), arrived_(0) {}
    void arrive()
    {
        arrived_.fetch_add(1, std::memory_order_acq_rel);
        if (!on_r_thread()) return;
        while (arrived_.load(std::memory_order_acquire) < team_ && !interrupt_pending())
            std::this_thread::yield();
    }

private:
    const int team_;
    std::atomic<int> arrived_;
};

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

// Pair loops cut their pairs into pieces (the shares above for a "team" of
// pieces) whatever the number of threads, keep each piece's sums apart and
// add them in piece order: their totals do not depend on the thread count,
// nor on which thread finishes first. A piece gets at least
// pair_piece_work kernel evaluations (one piece for small work, whose
// loop then costs what a single pass does), and there are at most
// pair_pieces of them.
const int pair_pieces = 64;
const double pair_piece_work = 32768.0;
inline int pair_piece_count(double work)
{
    const double pieces = work / pair_piece_work;
    return pieces >= pair_pieces ? pair_pieces : pieces >= 2.0 ? static_cast<int>(pieces) : 1;
}

// Number of threads a parallel region actually gets for `request`.
int Cpp_omp_threads(int request);

// A worker thread that cannot get memory for a lazily filled kernel table
// records it here instead of throwing across the region boundary; the
// calling thread raises the R error once the region has ended.
void note_table_fill_failure();
void clear_table_fill_failure();
void stop_if_table_fill_failed();

#endif
