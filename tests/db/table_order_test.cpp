// The order of tables by their references, which both providers' dumps use:
// chains, diamonds, self-references, references outside the list and
// cycles, with the tie-break and the cycle rule stated in DbTableOrder.h.
#include <gtest/gtest.h>

#include "DbTableOrder.h"

TEST(DbOrderByReferences, PlacesReferencedTablesFirstByOneTieBreakAndOneCycleRule) {
    using CRefs = std::vector<std::vector<size_t>>;
    const struct {
        const char* what;
        CRefs references;
        std::vector<size_t> order;
    } cases[] = {
        {"no tables", {}, {}},
        {"no references: the given order", {{}, {}, {}}, {0, 1, 2}},
        {"a chain given backwards", {{1}, {2}, {}}, {2, 1, 0}},
        {"a freed table before a later ready one", {{1}, {}, {}}, {1, 0, 2}},
        {"a diamond", {{1, 2}, {3}, {3}, {}}, {3, 1, 2, 0}},
        {"a self-reference is no wait", {{0}, {0}}, {0, 1}},
        {"repeats and references outside the list", {{1, 1, 7}, {}}, {1, 0}},
        {"a cycle of two: broken at its first table", {{1}, {0}}, {0, 1}},
        {"a cycle reached from outside it", {{2}, {2}, {1}}, {1, 2, 0}},
        {"a cycle of three after a free table", {{1}, {2}, {0}, {}}, {3, 0, 2, 1}},
        {"two cycles, one waiting on the other", {{1}, {0, 2}, {3}, {2}}, {0, 2, 1, 3}},
        {"what a broken cycle frees goes by the tie-break", {{3}, {0}, {}, {0}}, {2, 0, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<size_t> order = DbOrderByReferences(c.references);
        EXPECT_EQ(order, c.order);
        // Every table once, and no table before one it refers to unless
        // both lie on a cycle.
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
    }
}

// A long chain and many tables: the order is found without trying every
// table again after each one placed.
TEST(DbOrderByReferences, OrdersAThousandTablesOfAChainBackwards) {
    const size_t count = 1000;
    std::vector<std::vector<size_t>> references(count);
    for (size_t i = 0; i + 1 < count; ++i) references[i] = {i + 1};
    const std::vector<size_t> order = DbOrderByReferences(references);
    ASSERT_EQ(order.size(), count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], count - 1 - i);
}
