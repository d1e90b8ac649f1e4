// Boxes of a sorted sample and the moments of their points about the
// centres, the sources of the transform's series; the one-pass summary
// of an unsorted sample by the cells of a grid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/threads.h"
#include "sums/gauss_parts.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_VECTOR_MOMENTS 1
#endif

namespace gauss {

namespace {

#ifdef LUMORA_VECTOR_MOMENTS
// Decided once when the library is loaded (the check covers the operating
// system's support for the AVX registers).
bool detect_vector_moments()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool use_vector_moments = detect_vector_moments();

// sums[k] += sum_i ((x_i - centre) inverse_s)^k, k < P, over the points from
// `from` on in groups of sixteen: four vectors of four points whose chains
// of powers run side by side, each power sum kept in a vector of four
// partial sums until the end. Returns the first point not taken (fewer
// than sixteen remain). Moments are a pass over the sample with P
// multiplications a point; this takes them about four times as fast as
// the scalar loop.
__attribute__((target("avx2"))) int64_t power_sums_avx2(const double* x, int64_t from, int64_t end,
                                                       double centre, double inverse_s, int P,
                                                       double* sums)
{
    if (end - from < 16 || P > max_series) return from;
    __m256d acc[max_series];
    for (int k = 0; k < P; ++k) acc[k] = _mm256_setzero_pd();
    const __m256d c = _mm256_set1_pd(centre), scale = _mm256_set1_pd(inverse_s);
    const __m256d one = _mm256_set1_pd(1.0);
    int64_t i = from;
    for (; i + 16 <= end; i += 16) {
        const __m256d t0 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x + i), c), scale);
        const __m256d t1 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x + i + 4), c), scale);
        const __m256d t2 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x + i + 8), c), scale);
        const __m256d t3 = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(x + i + 12), c), scale);
        __m256d p0 = one, p1 = one, p2 = one, p3 = one;
        for (int k = 0; k < P; ++k) {
            acc[k] = _mm256_add_pd(acc[k], _mm256_add_pd(_mm256_add_pd(p0, p1), _mm256_add_pd(p2, p3)));
            p0 = _mm256_mul_pd(p0, t0);
            p1 = _mm256_mul_pd(p1, t1);
            p2 = _mm256_mul_pd(p2, t2);
            p3 = _mm256_mul_pd(p3, t3);
        }
    }
    for (int k = 0; k < P; ++k) {
        double lanes[4];
        _mm256_storeu_pd(lanes, acc[k]);
        sums[k] += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    return i;
}
#endif

} // namespace

bool vector_units()
{
#ifdef LUMORA_VECTOR_MOMENTS
    return use_vector_moments;
#else
    return false;
#endif
}

// Boxes of a sorted sample, each from the first point not yet covered up to
// the last point v with same_box(first, v), a test that holds for a prefix
// of the points from `first` on (galloping search for its end).
template <typename SameBox>
std::vector<Box> gallop_boxes(const double* x, int64_t n, SameBox same_box)
{
    std::vector<Box> boxes;
    int64_t i = 0;
    while (i < n) {
        const double first = x[i];
        auto joins = [&](double v) { return same_box(first, v); };
        int64_t step = 1;
        while (i + step < n && joins(x[i + step])) step *= 2;
        const int64_t from = i + step / 2, to = std::min(n, i + step);
        const int64_t end = std::partition_point(x + from, x + to, joins) - x;
        Box b;
        b.begin = i;
        b.end = end;
        b.lo = x[i];
        b.hi = x[end - 1];
        boxes.push_back(b);
        i = end;
    }
    return boxes;
}

// Boxes that take every point up to their first point + length.
std::vector<Box> sorted_boxes(const double* x, int64_t n, double length)
{
    return gallop_boxes(x, n, [length](double first, double v) { return v <= first + length; });
}

// Boxes of a sorted sample on the cells [x_0 + k w, x_0 + (k+1) w) that
// hold points: with a trimming threshold T = K w, the pairs of a point in
// cell i that straddle T lie in cell i - K alone (up to rounding at the
// cells' edges), where boxes of any placement would split them over two
// or three boxes. The cell number does not decrease along the sample.
std::vector<Box> grid_boxes(const double* x, int64_t n, double w)
{
    const double x0 = x[0];
    auto cell_of = [x0, w](double v) { return std::floor((v - x0) / w); };
    return gallop_boxes(x, n, [&](double first, double v) { return cell_of(v) <= cell_of(first); });
}

// A weighted plan's boxes, each point of a box weighing less than the box's
// pairs: a box's sum over its own pairs is the series over all ordered
// pairs less the diagonal sum_a w_a^2 G_m(0), which cancels, and loses
// digits, where a few points carry most of the weight (sum w^2 far above
// sum_{a<b} w_a w_b). The heaviest point of such a box becomes a box of
// its own (its pairs with the rest then come from the rest's moments at
// the point), up to 16 times a box. Sets every box's sums of w, w^2 and
// w_a w_b.
void split_heavy_points(std::vector<Box>& boxes, const double* x, const double* w)
{
    auto weigh = [w](Box& b) {
        b.weight = b.weight_sq = b.pair_weight = 0.0;
        for (int64_t i = b.begin; i < b.end; ++i) {
            b.pair_weight += w[i] * b.weight;
            b.weight += w[i];
            b.weight_sq += w[i] * w[i];
        }
    };
    auto piece = [x](int64_t begin, int64_t end) {
        Box b;
        b.begin = begin;
        b.end = end;
        b.lo = x[begin];
        b.hi = x[end - 1];
        return b;
    };
    std::vector<Box> out;
    out.reserve(boxes.size());
    for (const Box& box : boxes) {
        std::vector<Box> pending(1, box);
        int splits = 0;
        while (!pending.empty()) {
            Box b = pending.back();
            pending.pop_back();
            weigh(b);
            if (b.end - b.begin < 2 || splits >= 16 || !(b.weight_sq > 4.0 * b.pair_weight)) {
                out.push_back(b);
                continue;
            }
            ++splits;
            const int64_t heavy = std::max_element(w + b.begin, w + b.end) - w;
            // Pushed in reverse so that the boxes leave in order.
            if (heavy + 1 < b.end) pending.push_back(piece(heavy + 1, b.end));
            pending.push_back(piece(heavy, heavy + 1));
            if (heavy > b.begin) pending.push_back(piece(b.begin, heavy));
        }
    }
    boxes.swap(out);
}

// Centre and radius of every box from its extent.
void set_centres(std::vector<Box>& boxes)
{
    for (Box& b : boxes) {
        b.centre = b.lo + 0.5 * (b.hi - b.lo);
        b.radius = std::max(b.hi - b.centre, b.centre - b.lo);
        b.moments = -1;
    }
}

// mom[k] = sum over the box of ((x - c)/s)^k / k!, k < P: power sums of
// four points at a time whose powers stay in registers (sixteen in vectors
// where the processor has AVX2), divided by k! at the end. With weights w (not null) each power carries its point's weight.
void box_moments(const double* x, const Box& b, double s, int P, double* mom, const double* w)
{
    for (int k = 0; k < P; ++k) mom[k] = 0.0;
    const double inverse_s = 1.0 / s;
    int64_t i = b.begin;
    if (w != nullptr) {
        for (; i < b.end; ++i) {
            const double tau = (x[i] - b.centre) * inverse_s;
            double power = w[i];
            for (int k = 0; k < P; ++k) {
                mom[k] += power;
                power *= tau;
            }
        }
    }
#ifdef LUMORA_VECTOR_MOMENTS
    if (w == nullptr && use_vector_moments)
        i = power_sums_avx2(x, i, b.end, b.centre, inverse_s, P, mom);
#endif
    for (; i + 4 <= b.end; i += 4) {
        // Plain scalars: the compiler keeps them in registers.
        const double t0 = (x[i] - b.centre) * inverse_s, t1 = (x[i + 1] - b.centre) * inverse_s;
        const double t2 = (x[i + 2] - b.centre) * inverse_s, t3 = (x[i + 3] - b.centre) * inverse_s;
        double p0 = 1.0, p1 = 1.0, p2 = 1.0, p3 = 1.0;
        for (int k = 0; k < P; ++k) {
            mom[k] += (p0 + p1) + (p2 + p3);
            p0 *= t0;
            p1 *= t1;
            p2 *= t2;
            p3 *= t3;
        }
    }
    for (; i < b.end; ++i) {
        const double tau = (x[i] - b.centre) * inverse_s;
        double power = 1.0;
        for (int k = 0; k < P; ++k) {
            mom[k] += power;
            power *= tau;
        }
    }
    double factorial = 1.0;
    for (int k = 1; k < P; ++k) {
        factorial *= k;
        mom[k] /= factorial;
    }
}

// Marks the boxes with at least `min_count` points and a radius that the
// series take (boxes[i].moments = offset of their moments); returns the
// storage length.
int64_t assign_moments(std::vector<Box>& boxes, int P, int64_t min_count, double max_radius)
{
    int64_t offset = 0;
    for (Box& b : boxes) {
        b.moments = -1;
        if (b.end - b.begin >= min_count && b.radius <= max_radius) {
            b.moments = offset;
            offset += P;
        }
    }
    return offset;
}

// The moments of the marked boxes.
std::vector<double> all_moments(const double* x, const std::vector<Box>& boxes, double s, int P,
                                int64_t length, int threads, const double* w,
                                const std::function<void(int64_t)>& after_box)
{
    std::vector<double> moments(static_cast<size_t>(length));
    const int64_t nb = static_cast<int64_t>(boxes.size());
    // One box, one thread: the moments do not depend on the thread count.
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
    for (int64_t i = 0; i < nb; ++i) {
        if (interrupt_pending()) continue;
        if (boxes[i].moments >= 0) box_moments(x, boxes[i], s, P, &moments[boxes[i].moments], w);
        if (after_box) after_box(i);
    }
    return moments;
}

// Cells and doubles of table a grid may take: the tables of the pieces
// below stay within the sample's own size (a long-tailed sample, t3 at
// n = 10^7, spans some 10^5 cells).
bool grid_fits(const CellGrid& grid, int64_t n, int pieces)
{
    const double doubles = static_cast<double>(grid.cells) * grid.stride * pieces;
    return doubles <= static_cast<double>(n) + 65536.0;
}

// The pieces of the pass (each with its own table, added in piece order):
// their number depends on n alone, so the sums do not depend on the threads.
// A large table is filled in one piece: zeroing and adding four of them
// would cost more than the second thread saves.
int cell_pieces(const CellGrid& grid, int64_t n)
{
    const double table = static_cast<double>(grid.cells) * grid.stride;
    return n >= (int64_t(1) << 16) && table <= 131072.0 ? 4 : 1;
}

// One piece's table, which the caller gives zeroed.
static void summarise_piece(const double* x, int64_t begin, int64_t end, const CellGrid& grid,
                            double inverse_s, double* table)
{
    const int P = grid.P;
    for (int64_t c = 0; c < grid.cells; ++c) {
        double* e = table + c * grid.stride;
        e[1] = std::numeric_limits<double>::infinity();
        e[2] = -std::numeric_limits<double>::infinity();
    }
    // The count, extent and first points of a point's cell.
    auto head = [&](double v, int64_t c) {
        double* e = table + c * grid.stride;
        const double count = e[0];
        if (count < few_points - 1) e[3 + static_cast<int>(count)] = v;
        e[0] = count + 1.0;
        e[1] = std::min(e[1], v);
        e[2] = std::max(e[2], v);
    };
    for (int64_t piece = begin; piece < end; piece += 65536) {
        if (interrupt_pending()) return; // the caller raises
        const int64_t piece_end = std::min(end, piece + 65536);
        int64_t i = piece;
        // Four points at a time: their power chains run side by side (one
        // point's chain alone waits on each multiplication in turn).
        for (; i + 4 <= piece_end; i += 4) {
            const double v0 = x[i], v1 = x[i + 1], v2 = x[i + 2], v3 = x[i + 3];
            const int64_t c0 = grid.cell(v0), c1 = grid.cell(v1), c2 = grid.cell(v2), c3 = grid.cell(v3);
            head(v0, c0);
            head(v1, c1);
            head(v2, c2);
            head(v3, c3);
            const double t0 = (v0 - grid.centre(c0)) * inverse_s, t1 = (v1 - grid.centre(c1)) * inverse_s;
            const double t2 = (v2 - grid.centre(c2)) * inverse_s, t3 = (v3 - grid.centre(c3)) * inverse_s;
            double* m0 = table + c0 * grid.stride + cell_head;
            double* m1 = table + c1 * grid.stride + cell_head;
            double* m2 = table + c2 * grid.stride + cell_head;
            double* m3 = table + c3 * grid.stride + cell_head;
            double p0 = 1.0, p1 = 1.0, p2 = 1.0, p3 = 1.0;
            for (int k = 0; k < P; ++k) {
                m0[k] += p0;
                m1[k] += p1;
                m2[k] += p2;
                m3[k] += p3;
                p0 *= t0;
                p1 *= t1;
                p2 *= t2;
                p3 *= t3;
            }
        }
        for (; i < piece_end; ++i) {
            const double v = x[i];
            const int64_t c = grid.cell(v);
            head(v, c);
            const double t = (v - grid.centre(c)) * inverse_s;
            double power = 1.0;
            double* mom = table + c * grid.stride + cell_head;
            for (int k = 0; k < P; ++k) {
                mom[k] += power;
                power *= t;
            }
        }
    }
}

bool summarise_cells(const double* x, int64_t n, const CellGrid& grid, double scale, int threads,
                     std::vector<double>& table, std::vector<Box>& boxes, std::vector<double>& few,
                     int64_t keep_points_below)
{
    const int pieces = cell_pieces(grid, n);
    const size_t length = static_cast<size_t>(grid.cells) * grid.stride;
    // The first piece fills `table` itself (a large table is one piece: no
    // copy of it); the others, small, have their own tables.
    table.assign(length, 0.0);
    std::vector<double> rest(length * (pieces - 1));
    const double inverse_s = 1.0 / scale;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(threads, pieces))
    for (int q = 0; q < pieces; ++q) {
        const IndexRange share = static_share(n, q, pieces);
        summarise_piece(x, share.begin, share.end, grid, inverse_s, q == 0 ? table.data() : &rest[length * (q - 1)]);
    }
    if (interrupt_pending()) return false;
    for (int64_t c = 0; c < grid.cells; ++c) {
        double* e = &table[static_cast<size_t>(c * grid.stride)];
        for (int q = 1; q < pieces; ++q) {
            const double* f = &rest[length * (q - 1) + static_cast<size_t>(c * grid.stride)];
            // The first points of the whole cell, in the sample's order.
            for (int j = 0; j < static_cast<int>(f[0]) && e[0] + j < few_points - 1; ++j)
                e[3 + static_cast<int>(e[0]) + j] = f[3 + j];
            e[0] += f[0];
            e[1] = std::min(e[1], f[1]);
            e[2] = std::max(e[2], f[2]);
            for (int k = cell_head; k < grid.stride; ++k) e[k] += f[k];
        }
        if (e[0] == 0.0) continue;
        Box b;
        b.lo = e[1];
        b.hi = e[2];
        b.centre = grid.centre(c);
        b.radius = std::max(b.hi - b.centre, b.centre - b.lo);
        b.moments = -1;
        const int64_t count = static_cast<int64_t>(e[0]);
        if (count < std::min(keep_points_below, few_points)) {
            b.begin = static_cast<int64_t>(few.size());
            few.insert(few.end(), e + 3, e + 3 + count);
            b.end = static_cast<int64_t>(few.size());
        } else {
            double factorial = 1.0;
            for (int k = 1; k < grid.P; ++k) {
                factorial *= k;
                e[cell_head + k] /= factorial;
            }
            // begin..end only counts the points (count_of()); they are not stored.
            b.begin = 0;
            b.end = count;
            b.moments = c * grid.stride + cell_head;
        }
        boxes.push_back(b);
    }
    return true;
}

} // namespace gauss
