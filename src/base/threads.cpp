#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#define LUMORA_POSIX_THREADS 1
#endif

#include "base/threads.h"

namespace {

// ---- What the process can start --------------------------------------------

// Set in a child made by fork(): its regions run on one thread.
volatile bool forked_child = false;

void note_fork_in_child()
{
    forked_child = true;
}

// Bytes of a size in the form of OMP_STACKSIZE: a whole number with an
// optional unit B, K, M or G (K when none); 0 when absent or malformed.
size_t parse_stack_size(const char* text)
{
    if (text == NULL) return 0;
    char* end = NULL;
    const double value = std::strtod(text, &end);
    if (end == text || !(value > 0.0) || !std::isfinite(value)) return 0;
    while (*end == ' ') ++end;
    double unit = 1024.0;
    switch (*end) {
    case '\0': break;
    case 'b': case 'B': unit = 1.0; break;
    case 'k': case 'K': unit = 1024.0; break;
    case 'm': case 'M': unit = 1024.0 * 1024.0; break;
    case 'g': case 'G': unit = 1024.0 * 1024.0 * 1024.0; break;
    default: return 0;
    }
    const double bytes = value * unit;
    return bytes < 1e15 ? static_cast<size_t>(bytes) : 0;
}

#ifdef LUMORA_POSIX_THREADS

// Stack of a thread the run time starts: OMP_STACKSIZE (or GOMP_STACKSIZE),
// else the system's default for new threads.
size_t worker_stack_bytes()
{
    size_t bytes = parse_stack_size(std::getenv("OMP_STACKSIZE"));
    if (bytes == 0) bytes = parse_stack_size(std::getenv("GOMP_STACKSIZE"));
    if (bytes == 0) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &bytes);
            pthread_attr_destroy(&attr);
        }
    }
    return bytes > 0 ? bytes : size_t(8) << 20;
}

// Largest team whose stacks fit in the address space left under RLIMIT_AS,
// keeping a reserve for the computation itself (64 MiB or an eighth of the
// limit, whichever is more). INT_MAX when there is no limit or no way to
// read the space in use.
int address_space_cap()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == NULL) return INT_MAX;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    if (read != 1) return INT_MAX;
    const double used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    const double total = static_cast<double>(limit.rlim_cur);
    const double reserve = std::max(64.0 * 1024 * 1024, total / 8.0);
    // A thread takes its stack, a guard page and the run time's bookkeeping.
    const double per_thread = static_cast<double>(worker_stack_bytes()) + 64.0 * 1024;
    const double spare = total - used - reserve;
    if (spare < per_thread) return 1;
    const double cap = 1.0 + std::floor(spare / per_thread);
    return cap < INT_MAX ? static_cast<int>(cap) : INT_MAX;
}

// Probe threads wait at this gate so that all of them exist at once.
struct ProbeGate {
    pthread_mutex_t mutex;
    pthread_cond_t opened;
    bool open;
};

void* wait_at_gate(void* arg)
{
    ProbeGate* gate = static_cast<ProbeGate*>(arg);
    pthread_mutex_lock(&gate->mutex);
    while (!gate->open) pthread_cond_wait(&gate->opened, &gate->mutex);
    pthread_mutex_unlock(&gate->mutex);
    return NULL;
}

// Creates up to `wanted` threads with the run time's stack size, all alive
// at once, then releases and joins them; returns how many the system granted.
int probe_threads(int wanted)
{
    std::vector<pthread_t> ids;
    try {
        ids.reserve(static_cast<size_t>(wanted));
    } catch (...) {
        return 0;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setstacksize(&attr, worker_stack_bytes());
    ProbeGate gate;
    pthread_mutex_init(&gate.mutex, NULL);
    pthread_cond_init(&gate.opened, NULL);
    gate.open = false;
    for (int k = 0; k < wanted; ++k) {
        pthread_t id;
        if (pthread_create(&id, &attr, wait_at_gate, &gate) != 0) break;
        ids.push_back(id);
    }
    pthread_mutex_lock(&gate.mutex);
    gate.open = true;
    pthread_cond_broadcast(&gate.opened);
    pthread_mutex_unlock(&gate.mutex);
    for (size_t k = 0; k < ids.size(); ++k) pthread_join(ids[k], NULL);
    pthread_cond_destroy(&gate.opened);
    pthread_mutex_destroy(&gate.mutex);
    pthread_attr_destroy(&attr);
    return static_cast<int>(ids.size());
}

#else

int address_space_cap()
{
    return INT_MAX;
}

int probe_threads(int wanted)
{
    return wanted;
}

#endif

// Largest team whose threads a probe has created; teams up to it start
// without another probe. Touched only on R's thread.
int proven_team = 1;

// n lowered to what the process can start now (see thread_count()).
int startable(int n)
{
    if (n <= 1 || forked_child) return 1;
#ifdef _OPENMP
    n = std::min(n, address_space_cap());
    if (n > proven_team) {
        const int granted = 1 + probe_threads(n - 1);
        if (granted >= n) proven_team = n;
        n = granted;
    }
#else
    n = 1;
#endif
    return n >= 1 ? n : 1;
}

// The thread rule without the resource checks.
int requested_count(int request)
{
    int n = request;
    if (n <= 0) n = omp_get_num_procs();
    const int limit = omp_get_thread_limit();
    if (limit > 0 && limit < n) n = limit;
    if (n > lumora_max_threads) n = lumora_max_threads;
    return n >= 1 ? n : 1;
}

} // namespace

int thread_count(int request)
{
    return startable(requested_count(request));
}

double min_thread_work()
{
    const char* text = std::getenv("LUMORA_MIN_THREAD_WORK");
    if (text != NULL && *text != '\0') {
        char* end = NULL;
        const double value = std::strtod(text, &end);
        if (*end == '\0' && value >= 1.0 && std::isfinite(value) && value == std::floor(value)) return value;
    }
    return 32768.0;
}

int thread_count_for(int request, double work)
{
    int n = requested_count(request);
    const double by_work = work / min_thread_work();
    if (!(by_work >= 2.0)) n = 1;  // also for NaN
    else if (by_work < n) n = static_cast<int>(by_work);
    return startable(n);
}

int default_thread_count()
{
    return requested_count(std::max(1, omp_get_num_procs() / 2));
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

namespace {

// floor(t W / team) without forming t W, which can exceed 64 bits.
int64_t work_target(int64_t total, int thread, int team)
{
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
    if (table_fill_failed.exchange(false, std::memory_order_acq_rel))
        Rcpp::stop("Not enough memory for a kernel convolution table.");
}

// ---- User interrupts ---------------------------------------------------------

namespace {

std::thread::id r_thread;
std::atomic<bool> interrupted(false);
std::chrono::steady_clock::time_point last_poll;

void check_user_interrupt(void*)
{
    R_CheckUserInterrupt();
}

// True when R has a user interrupt pending. R_CheckUserInterrupt jumps to
// R's top level when it finds one; R_ToplevelExec stops that jump here, so
// no C++ frame is crossed by it.
bool r_interrupt_pending()
{
    return R_ToplevelExec(check_user_interrupt, NULL) == FALSE;
}

} // namespace

void init_thread_frame()
{
    r_thread = std::this_thread::get_id();
#ifdef LUMORA_POSIX_THREADS
    static bool registered = false;
    if (!registered) registered = pthread_atfork(NULL, NULL, note_fork_in_child) == 0;
#endif
}

bool on_r_thread()
{
    return std::this_thread::get_id() == r_thread;
}

bool interrupt_pending()
{
    if (interrupted.load(std::memory_order_relaxed)) return true;
    if (std::this_thread::get_id() != r_thread) return false;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - last_poll < std::chrono::milliseconds(interrupt_poll_ms)) return false;
    last_poll = now;
    if (!r_interrupt_pending()) return false;
    interrupted.store(true, std::memory_order_relaxed);
    return true;
}

void stop_if_interrupted()
{
    if (interrupted.exchange(false, std::memory_order_relaxed)) throw Rcpp::internal::InterruptedException();
}
