/*
 * Checks how a tool view context keeps custom data records: who owns them, how they are found by
 * key and which ones it refuses. A record that counts its own deletion shows the moment the last
 * shared owner lets go.
 */
#include "volumeview/tools/ToolViewContext.h"

#include <gtest/gtest.h>

namespace {

// The counter is a borrowed pointer, so it must outlive the record; the tests declare it before
// the contexts.
class CountedData : public BaseToolView::CustomToolData {
public:
    CountedData(QString key, int *deleted) : m_key(std::move(key)), m_deleted(deleted) {}
    ~CountedData() override { ++*m_deleted; }
    QString key() const override { return m_key; }

private:
    QString m_key;
    int *m_deleted;
};

TEST(ToolViewContext, CopiesShareCustomDataAndTheLastOneFreesIt)
{
    int deleted = 0;
    {
        ToolViewContext original(nullptr, QSize(30, 20), 96, 96, QTransform::fromScale(2, 2));
        original.setCustomData(QSharedPointer<BaseToolView::CustomToolData>(new CountedData("ortho", &deleted)));
        BaseToolView::CustomToolData *stored = original.customData("ortho");
        ASSERT_NE(stored, nullptr);
        {
            // Covers both ways to copy, construction and assignment; both must hand out the same
            // record, not a clone.
            ToolViewContext copy = original;
            ToolViewContext assigned;
            assigned = copy;
            EXPECT_EQ(copy.customData("ortho"), stored);
            EXPECT_EQ(assigned.customData("ortho"), stored);
            EXPECT_EQ(assigned.width(), 30);
            EXPECT_EQ(assigned.height(), 20);
            EXPECT_EQ(assigned.transform(), QTransform::fromScale(2, 2));
        }
        // Both copies are gone by now, but the original still holds the record.
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(original.customData("ortho"), stored);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(ToolViewContext, CustomDataLookupAndRefusedRecords)
{
    int deleted = 0;
    ToolViewContext context;
    EXPECT_EQ(context.customData("ortho"), nullptr);
    context.setCustomData(QSharedPointer<BaseToolView::CustomToolData>());
    // The temporary pointer is the record's sole owner, so a refused record dies at the end of
    // this statement.
    context.setCustomData(QSharedPointer<BaseToolView::CustomToolData>(new CountedData(QString(), &deleted)));
    EXPECT_EQ(deleted, 1) << "a record without a key is not kept";
    EXPECT_EQ(context.customData(QString()), nullptr);

    context.setCustomData(QSharedPointer<BaseToolView::CustomToolData>(new CountedData("a", &deleted)));
    context.setCustomData(QSharedPointer<BaseToolView::CustomToolData>(new CountedData("a", &deleted)));
    // One deletion is the keyless record from above, the other the first "a".
    EXPECT_EQ(deleted, 2) << "a second record under one key replaces the first";
    EXPECT_NE(context.customData("a"), nullptr);
    EXPECT_EQ(context.customData("b"), nullptr);
    EXPECT_FALSE(context.isOffScreen());
    context.setOffScreen(true);
    EXPECT_TRUE(context.isOffScreen());
}

} // namespace
