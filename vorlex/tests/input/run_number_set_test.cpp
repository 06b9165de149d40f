/*
 * Tests RunNumberSet, which holds either one settled value or a list of shared cells that requests
 * fill later. merge keeps a list growing while any cell is pending. A list whose cells are all
 * known and equal settles to their value, and any disagreement or zero settles to 0. resolve reads
 * a set without changing it: it gives the common value of all cells only when every one is known
 * and equal, and 0 otherwise. Sets share their cells, so a late store to a cell changes what every
 * holder resolves to.
 */
#include "vorlex/input/run_number_set.hpp"

#include <gtest/gtest.h>

namespace vorlex {
namespace {

RunNumberSet list_of(std::initializer_list<SharedRunNumberCell> cells) {
    return RunNumberSet::list(RunNumberSet::Cells(cells));
}

TEST(RunNumberSetTest, SinglesMerge) {
    struct Case {
        std::int32_t left, right, merged;
    };
    // Two singles keep the value only when both are equal and nonzero; a 0 on either side gives 0.
    for (Case c : {Case{5, 5, 5}, Case{5, 7, 0}, Case{0, 5, 0}, Case{5, 0, 0}, Case{0, 0, 0}}) {
        RunNumberSet set = RunNumberSet::single(c.left);
        set.merge(RunNumberSet::single(c.right));
        ASSERT_TRUE(set.is_single()) << c.left << " " << c.right;
        EXPECT_EQ(set.single_value(), c.merged) << c.left << " " << c.right;
    }
}

TEST(RunNumberSetTest, KnownCellMergedWithItselfSettles) {
    auto cell = make_run_number_cell(5);
    // The list's only cell is already known, so merging it with itself settles to that value.
    RunNumberSet set = list_of({cell});
    set.merge(list_of({cell}));
    ASSERT_TRUE(set.is_single());
    EXPECT_EQ(set.single_value(), 5);
}

TEST(RunNumberSetTest, PendingCellKeepsTheListUntilFilled) {
    auto cell = make_run_number_cell();
    RunNumberSet set = list_of({cell});
    set.merge(list_of({cell}));
    ASSERT_FALSE(set.is_single());
    ASSERT_EQ(set.cells().size(), 2u);
    EXPECT_EQ(set.cells()[0], cell);
    EXPECT_EQ(set.cells()[1], cell);
    // While a cell is pending, resolve gives 0. After the cell is filled, resolve returns its
    // value without another merge.
    EXPECT_EQ(set.resolve(), 0);
    cell->store(42);
    EXPECT_EQ(set.resolve(), 42);
}

TEST(RunNumberSetTest, MergeOrderMatters) {
    auto pending = make_run_number_cell();

    // Known value first: the 5 becomes a new cell placed ahead of the pending one, and the set
    // resolves to 5 once the pending cell agrees. Pending list first: merging in a single settles
    // the set to 0 at once.
    RunNumberSet known_first = RunNumberSet::single(5);
    known_first.merge(list_of({pending}));
    ASSERT_FALSE(known_first.is_single());
    ASSERT_EQ(known_first.cells().size(), 2u);
    EXPECT_EQ(known_first.cells()[0]->load(), 5);
    EXPECT_NE(known_first.cells()[0], pending);
    EXPECT_EQ(known_first.cells()[1], pending);
    pending->store(5);
    EXPECT_EQ(known_first.resolve(), 5);

    auto pending_again = make_run_number_cell();
    RunNumberSet pending_first = list_of({pending_again});
    pending_first.merge(RunNumberSet::single(5));
    ASSERT_TRUE(pending_first.is_single());
    EXPECT_EQ(pending_first.single_value(), 0);
}

TEST(RunNumberSetTest, ListsGrowWhilePendingAndCollapseOnDisagreement) {
    auto a = make_run_number_cell();
    auto b = make_run_number_cell();
    RunNumberSet set = list_of({a});
    set.merge(list_of({b}));
    // Duplicates are kept, so a appears twice. Once a and b disagree, resolve gives 0, and any
    // later merge, even with an empty list, settles the set to 0.
    set.merge(list_of({a}));
    ASSERT_FALSE(set.is_single());
    EXPECT_EQ(set.cells().size(), 3u);

    a->store(5);
    b->store(7);
    EXPECT_EQ(set.resolve(), 0);
    set.merge(RunNumberSet::list({}));
    ASSERT_TRUE(set.is_single());
    EXPECT_EQ(set.single_value(), 0);
}

TEST(RunNumberSetTest, Resolve) {
    EXPECT_EQ(RunNumberSet::list({}).resolve(), 0);
    EXPECT_EQ(RunNumberSet::single(9).resolve(), 9);
    EXPECT_EQ(RunNumberSet::single(-1).resolve(), 0);
    // A default-constructed set, like an empty list, resolves to 0.
    EXPECT_EQ(RunNumberSet().resolve(), 0);
    EXPECT_EQ(list_of({make_run_number_cell(5), make_run_number_cell(7)}).resolve(), 0);
    EXPECT_EQ(list_of({make_run_number_cell(0)}).resolve(), 0);
    EXPECT_EQ(list_of({make_run_number_cell(3), make_run_number_cell(3)}).resolve(), 3);
    EXPECT_EQ(list_of({make_run_number_cell(3), make_run_number_cell()}).resolve(), 0);
}

TEST(RunNumberSetTest, EmptyListsMergeIntoSettledZero) {
    RunNumberSet set = RunNumberSet::list({});
    set.merge(RunNumberSet::list({}));
    ASSERT_TRUE(set.is_single());
    EXPECT_EQ(set.single_value(), 0);
}

TEST(RunNumberSetTest, CopiesShareCells) {
    auto cell = make_run_number_cell();
    RunNumberSet original = list_of({cell});
    // The copy holds the same cells, so one store shows in both sets.
    RunNumberSet copy = original;
    cell->store(11);
    EXPECT_EQ(copy.resolve(), 11);
    EXPECT_EQ(original.resolve(), 11);
}

}  // namespace
}  // namespace vorlex
