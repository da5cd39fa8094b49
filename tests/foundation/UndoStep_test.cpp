#include "foundation/UndoStep.h"

#include <gtest/gtest.h>

namespace {

// Counts destructions so ownership mistakes show up as wrong counts.
struct CountedRecord : UndoData {
    explicit CountedRecord(int *deaths) : m_deaths(deaths) {}
    ~CountedRecord() override { ++*m_deaths; }
    int *m_deaths;
};

} // namespace

TEST(UndoStep, OwnsItsRecord)
{
    int deaths = 0;
    {
        UndoStep step(41);
        EXPECT_EQ(step.serial(), 41);
        EXPECT_EQ(step.data(), nullptr);
        step.deleteData();
        EXPECT_EQ(deaths, 0);

        auto *first = new CountedRecord(&deaths);
        step.setKind(UndoStep::Markers);
        step.setData(first);
        EXPECT_EQ(step.kind(), 8);
        EXPECT_EQ(step.data(), first);

        step.setData(first);
        EXPECT_EQ(deaths, 0);

        step.setData(new CountedRecord(&deaths));
        EXPECT_EQ(deaths, 1);

        step.deleteData();
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(step.data(), nullptr);
        step.deleteData();
        EXPECT_EQ(deaths, 2);

        step.setData(new CountedRecord(&deaths));
    }
    // A step removed without deleteData() still frees its record, once.
    EXPECT_EQ(deaths, 3);
}
