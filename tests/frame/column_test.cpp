#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "AllocationCounter.h"
#include "TavrinColumn.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t kNoFit = std::numeric_limits<uint32_t>::max();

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
    };
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "keep", 4), 0);
    ASSERT_EQ(TavrinColumnAdd(m_columns, 0, "old", 3), 1);
    for (const auto& c : cases) {
        const bool hadBuffer = m_columns[1].data != nullptr;
        const CAllocationCounts before = CurrentAllocationCounts();
        ASSERT_EQ(TavrinColumnChange(m_columns, 1, c.nullFlag, c.source.data(),
                                     static_cast<uint32_t>(c.source.size())),
                  1);
        const CAllocationCounts after = CurrentAllocationCounts();
        if (AllocationCountsAreLive()) {
            EXPECT_EQ(after.arrayDeletes - before.arrayDeletes, hadBuffer ? 1 : 0);
            EXPECT_EQ(after.arrayNews - before.arrayNews, c.isNull ? 0 : 1);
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
    const CAllocationCounts start = CurrentAllocationCounts();
    for (const auto& v : values) {
        const uint32_t length = v.source ? static_cast<uint32_t>(std::strlen(v.source)) : 0;
        TavrinColumnAdd(m_columns, v.nullFlag, v.source, length);
    }
    const CAllocationCounts before = CurrentAllocationCounts();
    TavrinColumnRemoveAll(m_columns);
    const CAllocationCounts after = CurrentAllocationCounts();
    EXPECT_EQ(m_columns.GetSize(), 0);
    TavrinColumnRemoveAll(m_columns);
    EXPECT_EQ(m_columns.GetSize(), 0);
    if (AllocationCountsAreLive()) {
        EXPECT_EQ(before.arrayNews - start.arrayNews, 3);
        EXPECT_EQ(after.arrayDeletes - before.arrayDeletes, 3);
        EXPECT_EQ(after.live, start.live) << "the list kept storage or a buffer";
        EXPECT_EQ(CurrentAllocationCounts().arrayDeletes, after.arrayDeletes);
    }
}

}  // namespace
