#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include <tavrinscript/TavrinColumn.h>
#include "TavrinColumnBuffer.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t kNoFit = std::numeric_limits<uint32_t>::max();

CAllocationCounts Difference(const CAllocationCounts& after, const CAllocationCounts& before) {
    return CAllocationCounts{after.arrayNews - before.arrayNews, after.arrayDeletes - before.arrayDeletes,
                             after.live - before.live};
}

// Runs work on a thread of its own and returns the heap traffic it left
// behind once the thread has ended. A thread may keep value buffers it has
// freed for reuse; it gives them all back when it ends.
CAllocationCounts CountsOfThread(const std::function<void()>& work) {
    const CAllocationCounts before = CurrentAllocationCounts();
    std::thread(work).join();
    return Difference(CurrentAllocationCounts(), before);
}

// Frees the list's buffers when a test ends, however it ends.
class CColumnListFixture : public ::testing::Test {
protected:
    ~CColumnListFixture() override { TavrinColumnRemoveAll(m_columns); }

    // The value's bytes and the NUL after them.
    static std::string WithTerminator(const CTavrinColumnData& value) {
        return std::string(value.data, value.length + 1);
    }

    CTavrinColumnList m_columns;
};

using ColumnAdd = CColumnListFixture;
using ColumnChange = CColumnListFixture;
using ColumnRemoveAll = CColumnListFixture;
using ColumnBuffer = CColumnListFixture;

TEST_F(ColumnAdd, BuildsEachKindOfValue) {
    const struct {
        int nullFlag;
        std::string source;
        uint32_t length;  // bytes of source to take
        bool isNull;
    } cases[] = {
        {0, "abc", 3, false},
        {0, "abc", 0, false},           // empty, not NULL
        {0, "a\0b\0"s, 4, false},       // embedded NULs are kept and counted
        {0, "abcdef", 2, false},        // only length bytes are taken
        {1, "hello", 5, true},          // source and length are not read
        {7, "hello", 5, true},          // the flag is kept as given
        {-1, "", 0, true},
    };
    int expectedIndex = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(TavrinColumnAdd(m_columns, c.nullFlag, c.source.data(), c.length), expectedIndex);
        const CTavrinColumnData& value = m_columns[expectedIndex];
        EXPECT_EQ(value.nullFlag, c.nullFlag);
        if (c.isNull) {
            EXPECT_EQ(value.data, nullptr);
            EXPECT_EQ(value.length, 0u);
        } else {
            ASSERT_NE(value.data, nullptr);
            EXPECT_NE(value.data, c.source.data());
            EXPECT_EQ(value.length, c.length);
            EXPECT_EQ(WithTerminator(value), c.source.substr(0, c.length) + '\0');
        }
        ++expectedIndex;
    }
    EXPECT_EQ(m_columns.GetSize(), expectedIndex);
}

// Refused values allocate nothing and leave the list as it was.
TEST_F(ColumnAdd, RefusesAValueThatCannotBeBuilt) {
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "x", 1), 0);
    const struct {
        const char* source;
        uint32_t length;
    } cases[] = {{"abc", kNoFit}, {nullptr, 3}};
    for (const auto& c : cases) {
        const CAllocationCounts before = CurrentAllocationCounts();
        EXPECT_EQ(TavrinColumnAdd(m_columns, 0, c.source, c.length), -1);
        if (AllocationCountsAreLive()) {
            EXPECT_EQ(CurrentAllocationCounts().arrayNews, before.arrayNews);
        }
        EXPECT_EQ(m_columns.GetSize(), 1);
    }
    // A NULL value reads neither, and an empty one needs no source.
    EXPECT_EQ(TavrinColumnAdd(m_columns, 1, nullptr, kNoFit), 1);
    EXPECT_EQ(TavrinColumnAdd(m_columns, 0, nullptr, 0), 2);
    EXPECT_EQ(WithTerminator(m_columns[2]), "\0"s);
}

// Assignment shares the buffer rather than copying it.
TEST_F(ColumnAdd, AssignmentSharesTheBuffer) {
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "abc", 3), 0);
    CTavrinColumnData copy;
    CTavrinColumnData& result = (copy = m_columns[0]);
    EXPECT_EQ(&result, &copy);
    EXPECT_EQ(copy.data, m_columns[0].data);
    EXPECT_EQ(copy.length, 3u);
    EXPECT_EQ(copy.nullFlag, 0);
}

TEST_F(ColumnChange, ReplacesTheValueAtAnIndex) {
    const struct {
        int nullFlag;
        std::string source;
        bool isNull;
    } cases[] = {
        {0, "longer value", false},
        {0, "", false},
        {3, "ignored", true},  // non-NULL to NULL frees the old buffer
        {0, "x\0y"s, false},   // NULL back to a value
        {0, std::string(5000, 'L'), false},
        {0, "short again", false},
    };
    const CAllocationCounts total = CountsOfThread([&] {
        ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "keep", 4), 0);
        ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "old", 3), 1);
        for (const auto& c : cases) {
            const CAllocationCounts before = CurrentAllocationCounts();
            ASSERT_EQ(TavrinColumnChange(m_columns, 1, c.nullFlag, c.source.data(),
                                         static_cast<uint32_t>(c.source.size())),
                      1);
            if (AllocationCountsAreLive() && c.isNull) {
                EXPECT_EQ(CurrentAllocationCounts().arrayNews, before.arrayNews) << "a NULL needs no buffer";
            }
            const CTavrinColumnData& value = m_columns[1];
            EXPECT_EQ(value.nullFlag, c.nullFlag);
            if (c.isNull) {
                EXPECT_EQ(value.data, nullptr);
                EXPECT_EQ(value.length, 0u);
            } else {
                EXPECT_EQ(WithTerminator(value), c.source + '\0');
            }
        }
        EXPECT_EQ(m_columns.GetSize(), 2);
        EXPECT_EQ(WithTerminator(m_columns[0]), "keep\0"s);
        TavrinColumnRemoveAll(m_columns);
    });
    if (AllocationCountsAreLive()) {
        // Every replaced buffer was freed: nothing outlives the thread.
        EXPECT_EQ(total.arrayDeletes, total.arrayNews);
        EXPECT_EQ(total.live, 0);
    }
}

TEST_F(ColumnChange, SourceMayBeTheValueItReplaces) {
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "prefix:tail", 11), 0);
    const CTavrinColumnData& value = m_columns[0];
    ASSERT_EQ(TavrinColumnChange(m_columns, 0, 0, value.data + 7, 4), 1);
    EXPECT_EQ(WithTerminator(m_columns[0]), "tail\0"s);
    ASSERT_EQ(TavrinColumnChange(m_columns, 0, 0, m_columns[0].data, m_columns[0].length), 1);
    EXPECT_EQ(WithTerminator(m_columns[0]), "tail\0"s);
}

// Refusals change nothing and allocate nothing.
TEST_F(ColumnChange, RefusesBadIndicesAndValues) {
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "one", 3), 0);
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "two", 3), 1);
    const char* const first = m_columns[0].data;
    const char* const second = m_columns[1].data;
    const struct {
        int index;
        const char* source;
        uint32_t length;
    } cases[] = {{-1, "new", 3}, {2, "new", 3}, {1000, "new", 3}, {0, "new", kNoFit}, {1, nullptr, 2}};
    for (const auto& c : cases) {
        const CAllocationCounts before = CurrentAllocationCounts();
        EXPECT_EQ(TavrinColumnChange(m_columns, c.index, 0, c.source, c.length), 0) << c.index;
        const CAllocationCounts after = CurrentAllocationCounts();
        if (AllocationCountsAreLive()) {
            EXPECT_EQ(after.arrayNews, before.arrayNews);
            EXPECT_EQ(after.arrayDeletes, before.arrayDeletes);
        }
    }
    ASSERT_EQ(m_columns.GetSize(), 2);
    EXPECT_EQ(m_columns[0].data, first);
    EXPECT_EQ(m_columns[1].data, second);
    EXPECT_EQ(WithTerminator(m_columns[0]), "one\0"s);
    EXPECT_EQ(WithTerminator(m_columns[1]), "two\0"s);
}

TEST_F(ColumnRemoveAll, FreesExactlyTheNonNullBuffers) {
    const struct {
        int nullFlag;
        const char* source;
    } values[] = {{0, "a"}, {1, nullptr}, {0, ""}, {7, "b"}, {0, "c"}};
    CAllocationCounts made;
    CAllocationCounts removed;
    const CAllocationCounts total = CountsOfThread([&] {
        const CAllocationCounts start = CurrentAllocationCounts();
        for (const auto& v : values) {
            const uint32_t length = v.source ? static_cast<uint32_t>(std::strlen(v.source)) : 0;
            TavrinColumnAdd(m_columns, v.nullFlag, v.source, length);
        }
        const CAllocationCounts before = CurrentAllocationCounts();
        TavrinColumnRemoveAll(m_columns);
        made = Difference(before, start);
        removed = Difference(CurrentAllocationCounts(), start);
        EXPECT_EQ(m_columns.GetSize(), 0);
        TavrinColumnRemoveAll(m_columns);
        EXPECT_EQ(m_columns.GetSize(), 0);
        EXPECT_EQ(CurrentAllocationCounts().arrayDeletes - start.arrayDeletes, removed.arrayDeletes);
    });
    if (AllocationCountsAreLive()) {
        EXPECT_EQ(made.arrayNews, 3) << "one buffer for each non-NULL value";
        // What is still allocated after RemoveAll is buffers kept for reuse
        // (made with new[] and not yet deleted), never the list's storage.
        EXPECT_EQ(removed.live, removed.arrayNews - removed.arrayDeletes) << "the list kept its storage";
        EXPECT_EQ(total.arrayDeletes, 3);
        EXPECT_EQ(total.live, 0);
    }
}

// Values of every size, around the bounds of the sizes buffers are kept
// in, hold their bytes and a NUL, are freed on a thread other than the one
// that made them, and are all given back when the threads end.
TEST_F(ColumnRemoveAll, ValuesOfEverySizeOnAnyThread) {
    std::vector<uint32_t> lengths;
    for (uint32_t length = 0; length <= 300; ++length) lengths.push_back(length);
    lengths.insert(lengths.end(), {1000, 4095, 70000});
    const CAllocationCounts total = CountsOfThread([&] {
        CTavrinColumnList others;
        for (int round = 0; round < 3; ++round) {  // later rounds reuse kept buffers
            for (const uint32_t length : lengths) {
                const std::string source(length, static_cast<char>('a' + length % 26));
                ASSERT_GE(TavrinColumnAdd(m_columns, 0, source.data(), length), 0);
                ASSERT_GE(TavrinColumnAdd(others, 0, source.data(), length), 0);
            }
            for (size_t i = 0; i < lengths.size(); ++i) {
                const std::string expected = std::string(lengths[i], static_cast<char>('a' + lengths[i] % 26)) + '\0';
                ASSERT_EQ(WithTerminator(m_columns[static_cast<int>(i)]), expected) << lengths[i];
            }
            TavrinColumnRemoveAll(others);
            if (round < 2) std::thread([&] { TavrinColumnRemoveAll(m_columns); }).join();
        }
    });
    EXPECT_EQ(m_columns.GetSize(), static_cast<int>(lengths.size()));
    const CAllocationCounts rest = CountsOfThread([&] { TavrinColumnRemoveAll(m_columns); });
    if (AllocationCountsAreLive()) {
        EXPECT_EQ(total.live + rest.live, 0);
        EXPECT_EQ(total.arrayNews + rest.arrayNews, total.arrayDeletes + rest.arrayDeletes);
    }
}

// The reader refills a value's buffer in place when the next value fits
// and the buffer is not much larger; otherwise it takes a fresh one. Either
// way the value is well formed and the list owns the buffer.
TEST_F(ColumnBuffer, RefillsInPlaceOnlyWhatFits) {
    const struct {
        uint32_t before;  // length of the value first made
        uint32_t after;   // length asked for next
        bool kept;        // the same buffer serves
    } cases[] = {
        {10, 10, true},   {10, 3, true},     {10, 0, true},     {300, 200, true},
        {10, 500, false}, {5000, 10, false},  // a buffer much larger than the value is let go
        {5000, 2500, true},
    };
    for (const auto& test : cases) {
        TavrinColumnRemoveAll(m_columns);
        const std::string first(test.before, 'f');
        ASSERT_EQ(TavrinColumnAdd(m_columns, 0, first.data(), test.before), 0);
        const char* old = m_columns[0].data;
        char* data = TavrinColumnBuffer(m_columns, 0, test.after);
        EXPECT_EQ(data == old, test.kept) << test.before << " -> " << test.after;
        EXPECT_GE(TavrinColumnCapacity(data), static_cast<size_t>(test.after) + 1);
        EXPECT_LE(TavrinColumnCapacity(data), 2 * (static_cast<size_t>(test.after) + 1) + 64);
        std::memset(data, 'n', test.after);
        EXPECT_EQ(WithTerminator(m_columns[0]), std::string(test.after, 'n') + '\0');
        EXPECT_EQ(m_columns[0].nullFlag, 0);
    }
    // NULL frees the buffer; a NULL slot gets a fresh one; the count frees
    // the values it drops.
    TavrinColumnSetNull(m_columns, 0);
    EXPECT_EQ(m_columns[0].data, nullptr);
    EXPECT_EQ(m_columns[0].length, 0u);
    EXPECT_NE(m_columns[0].nullFlag, 0);
    TavrinColumnBuffer(m_columns, 0, 4);
    TavrinColumnSetCount(m_columns, 3);
    EXPECT_EQ(m_columns.GetSize(), 3);
    EXPECT_EQ(m_columns[2].data, nullptr);
    TavrinColumnBuffer(m_columns, 2, 0);
    TavrinColumnSetCount(m_columns, 1);
    EXPECT_EQ(m_columns.GetSize(), 1);
}

// A list refilled with values of the same shape allocates nothing.
TEST_F(ColumnBuffer, RefillingTheSameShapeAllocatesNothing) {
    const CAllocationCounts total = CountsOfThread([&] {
        for (int i = 0; i < 5; ++i) TavrinColumnAdd(m_columns, 0, "values", 6);
        const CAllocationCounts before = CurrentAllocationCounts();
        for (int line = 0; line < 100; ++line) {
            TavrinColumnSetCount(m_columns, 5);
            for (int i = 0; i < 5; ++i) std::memcpy(TavrinColumnBuffer(m_columns, i, 4 + (line + i) % 3), "abcdef", 4 + (line + i) % 3);
        }
        if (AllocationCountsAreLive()) {
            EXPECT_EQ(Difference(CurrentAllocationCounts(), before).arrayNews, 0);
        }
        TavrinColumnRemoveAll(m_columns);
    });
    if (AllocationCountsAreLive()) {
        EXPECT_EQ(total.live, 0);
    }
}

}  // namespace
