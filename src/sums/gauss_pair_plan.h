// The plan of one fast pair sum: boxes of the sorted sample, each term's
// series lengths and reach, and for each box pair the cheapest of the direct
// loop and the expansions. Its members are defined in gauss_pairs.cpp (the
// plan and the untrimmed sums) and gauss_trimmed.cpp (the sums of a trimmed
// term near its threshold).
#ifndef LUMORA_GAUSS_PAIR_PLAN_H
#define LUMORA_GAUSS_PAIR_PLAN_H

#include <cstdint>
#include <limits>
#include <vector>

#include "sums/gauss_parts.h"

namespace gauss {

struct TermPlan {
    double scale;
    int order;
    int p;            // series length for a box pair (two boxes' displacements)
    int p_point;      // for a box at single points (one box's displacement)
    double q;         // s0 / scale
    double reach;     // in units of the scale
    double log_constant;
    double log_constant_point;
    double rounding;  // u (p + m + 16 + log2 n): rounding bound per unit of envelope
    int group;
};

struct Group {
    double scale;
    int top;
};

enum Method { method_direct, method_target_series, method_source_series, method_both_series };
enum Straddle { straddle_direct, straddle_prefix, straddle_subtract };

class PairPlan {
public:
    // `short_reach`: a far threshold's reach stops where the terms have
    // fallen far below those at the threshold (see reach_beyond()).
    // `whole_floor`: a lower bound of the trimmed term's sum of |terms| over
    // all pairs, trimmed or not (0 if none), against which its error is
    // certified where that is larger than its own. `w`: the weights (in
    // the order of x, non-negative) of a weighted pair sum, or nullptr.
    // `near_whole`: the near pairs' Taylor series sized for the whole
    // term's allowance on an estimate of their number (see plan_terms()),
    // else for each near term's own.
    PairPlan(const double* x, int64_t n, const GaussTerm* terms, int count, GaussTrim trim,
             double tol, bool short_reach, double whole_floor, const double* w = nullptr,
             bool near_whole = false);
    // The plan of an untrimmed, unweighted pair sum over an unsorted sample
    // within [lo, hi]: its boxes are the cells of a grid, summarised in one
    // pass (summarise_cells(), on up to `threads` threads; no sort, no
    // copy). A cell with moments keeps no points, so its pairs always come
    // from its series; the others keep their points. Not valid when the
    // grid's table would not be small against the sample (a long tail) or
    // on an interrupt.
    PairPlan(const double* x, int64_t n, double lo, double hi, const GaussTerm* terms, int count,
             double tol, int threads);

    bool valid() const { return valid_; }
    bool shortened() const { return shortened_; }
    // The near pairs' series is shorter than for each near term's own
    // allowance (it rests on the estimate of their number).
    bool near_shortened() const { return near_shortened_; }

    // Estimated work of the whole sum, in units of one direct evaluation.
    double work();
    void run(int threads, double tol, GaussSum* out);

private:
    // Each term's series lengths, reach and group, for boxes whose radius
    // is at most plan_radius * shrink (in units of s0_).
    void plan_terms(const GaussTerm* terms, double tol, bool short_reach, double shrink, bool near_whole);
    // The plan and the sums of a box pair (gauss_pairs.cpp).
    int64_t first_partner(int64_t a) const;
    void classify(const Box& A, const Box& B, bool self, bool* active, int* trim_state) const;
    double direct_work(const bool* active) const;
    double series_work(const bool* active, double per_term_p) const;
    Method choose(const Box& A, const Box& B, bool self, const bool* active, double* work) const;
    double pair_work(const Box& A, const Box& B, bool self) const;
    // `own`: the trimmed term's near pairs of a box with itself, taken
    // back out already (own_near()), or nullptr.
    template <bool Weighted>
    void run_pair(const Box& A, const Box& B, bool self, Totals* t, const Totals* own = nullptr) const;
    // Box a's near pairs with itself where its box pair takes them back
    // out (straddle_subtract): their share of the trimmed term's totals,
    // from zero, in *own. False where the box pair takes another route.
    bool own_near(int64_t a, Totals* own) const;
    // The loops over points and pairs are compiled twice: with weights,
    // and without (Weighted false: no weight is read or multiplied).
    template <bool Weighted>
    void direct(const Box& A, const Box& B, bool self, const bool* active, bool trimmed,
                Totals* t) const;
    template <bool Weighted>
    void point_series(const Box& A, const Box& B, bool target, const bool* active, Totals* t) const;
    void both_series(const Box& A, const Box& B, bool self, const bool* active, Totals* t) const;
    // The box pairs of cells with moments k cells apart, as one unit per
    // term (gauss_pairs.cpp).
    void run_offset(int64_t k, Totals* t) const;
    // A box's number of points or, weighted, its weight; the pairs of a box
    // pair (unordered for a box with itself) or their weight.
    double mass(const Box& b) const { return w_ == nullptr ? count_of(b) : b.weight; }
    double pair_mass(const Box& A, const Box& B, bool self) const
    {
        if (w_ == nullptr) return self ? 0.5 * count_of(A) * (count_of(A) - 1.0) : count_of(A) * count_of(B);
        return self ? A.pair_weight : A.weight * B.weight;
    }

    // The trimmed term where a box pair straddles its threshold (gauss_trimmed.cpp).
    double near_pairs(const Box& A, const Box& B, bool self, double enough) const;
    Straddle straddle_choice(const Box& A, const Box& B, bool self, double* work) const;
    void near_range(const Box& A, const Box& B, bool self, int64_t* b_from, int64_t* a_to) const;
    template <bool Weighted>
    void subtract_near(const Box& A, const Box& B, bool self, Totals* t) const;
    template <bool Weighted>
    void subtract_near_series(const Box& A, const Box& B, bool self, Totals* t) const;
    template <bool Weighted>
    void trimmed_prefix(const Box& A, const Box& B, bool self, Totals* t) const;

    // The exact loop's test of a pair with difference d > 0 for the trimmed
    // term, d / h > threshold, with a division only within rounding of the
    // threshold: outside (1 -+ 1e-13) h threshold the rounding of the
    // product and the quotient (relative 2^-53 each, in the normal range)
    // cannot change the answer.
    bool beyond(double d) const
    {
        if (d > beyond_above_) return true;
        if (d < beyond_below_) return false;
        return d / trim_.h > trim_.threshold;
    }

    static const int LUMORA_GROUPS = 4;
    double beyond_above_ = std::numeric_limits<double>::infinity();
    double beyond_below_ = -std::numeric_limits<double>::infinity();
    const double* x_;
    const double* w_; // weights in the order of x_, or nullptr
    int64_t n_;
    double all_pairs_; // the pairs i < j, or their weight sum_{i<j} w_i w_j
    int count_;
    GaussTrim trim_;
    bool valid_;
    bool shortened_;
    double whole_floor_;
    double s0_;
    double radius_; // largest box radius the series take, in units of s0
    int near_terms_; // K of subtract_near_series(), 0 for the direct loop
    bool near_shortened_ = false;
    bool near_count_only_ = false; // the lags sum z^0 alone (K = 0 there)
    bool skip_near_;
    int P_;
    double reach_x_;
    TermPlan plan_[4];
    Group groups_[4];
    int n_groups_ = 0;
    std::vector<Box> boxes_;
    int64_t moment_length_ = 0;
    std::vector<double> moments_;
    // The boxes are cells of an unsorted sample; x_ is then `few_`, the
    // points of the cells without moments.
    bool cells_ = false;
    std::vector<double> few_;
    // The cells' grid where its centres are exact: the box pairs of cells
    // with moments are then summed by offset (run_offset()).
    CellGrid grid_ = {0.0, 0.0, 0, 1, 1};
    bool by_offset_ = false;
    std::vector<int64_t> cell_of_box_, box_at_cell_;
    int64_t n_offsets_ = 0;
};

} // namespace gauss

#endif
