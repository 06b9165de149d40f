/*
 * Combines the run numbers of several sources into one value or one set of cells still being
 * filled. A set holds either a single value or shared cells whose values may still be negative
 * while their requests are pending. Both resolving and merging read the current values and fold
 * them into an agreed value plus a count of pending disagreements, so cells are read at the moment
 * of the call.
 */
#include "vorlex/input/run_number_set.hpp"

#include <span>

namespace vorlex {

namespace {

// Result of folding values: the value they agree on, or 0 on a conflict, and how many negative
// values differ from it.
struct Fold {
    std::int32_t agreed;
    std::uint64_t pending;
};

// Once the agreed value is 0 it stays 0; a negative (pending) value that
// differs from the agreed one is only counted.
Fold fold(std::span<const std::int32_t> values) {
    // The first value seeds the agreement, so values must not be empty; both callers return early
    // on empty input.
    Fold result{values.front(), 0};
    for (std::int32_t value : values) {
        if (value == result.agreed) {
            continue;
        }
        if (value < 0) {
            ++result.pending;
        } else {
            // A positive value that disagrees is a conflict; e.g. {5, 7} folds to 0, and {-1, 5}
            // folds to 0 too.
            result.agreed = 0;
        }
    }
    return result;
}

}  // namespace

void RunNumberSet::append_values(std::vector<std::int32_t>& values) const {
    if (is_single()) {
        values.push_back(single_value());
        return;
    }
    for (const SharedRunNumberCell& cell : cells()) {
        values.push_back(cell->load());
    }
}

void RunNumberSet::append_cells(Cells& out) const {
    if (is_single()) {
        // A single value becomes a new cell so that it can sit beside shared cells in a merged
        // set.
        out.push_back(make_run_number_cell(single_value()));
        return;
    }
    // Copies the shared pointers, so the merged set sees later answers stored in the same cells.
    out.insert(out.end(), cells().begin(), cells().end());
}

std::int32_t RunNumberSet::resolve() const {
    std::vector<std::int32_t> values;
    append_values(values);
    if (values.empty()) {
        return 0;
    }
    Fold folded = fold(values);
    // Only a positive value with nothing pending counts: {5, 5} gives 5, while {5, -1} folds to 5
    // with one pending and gives 0.
    return folded.agreed > 0 && folded.pending == 0 ? folded.agreed : 0;
}

void RunNumberSet::merge(const RunNumberSet& other) {
    std::vector<std::int32_t> values;
    append_values(values);
    other.append_values(values);
    if (values.empty()) {
        form_ = std::int32_t{0};
        return;
    }
    Fold folded = fold(values);
    // A conflict collapses the set to 0 for good; the cells are dropped.
    if (folded.agreed == 0) {
        form_ = std::int32_t{0};
    } else if (folded.agreed < 0 || folded.pending > 0) {
        Cells merged;
        append_cells(merged);
        other.append_cells(merged);
        form_ = std::move(merged);
    } else {
        // Full positive agreement needs no cells; the set becomes that single value.
        form_ = folded.agreed;
    }
}

}  // namespace vorlex
