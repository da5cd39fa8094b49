/*
 * Checks the order a sort proxy gives the series of a study, and the parser behind series dates
 * and times. Values are set on Series objects owned by a Study, a SeriesListModel lists that study
 * by row, and the proxy sorts the model. Results are read back the other way, from proxy row to
 * source row to series UID, which relies on a source row being the series' index in the study.
 */
#include "series/Series.h"
#include "series/SeriesListModel.h"
#include "series/SeriesSortFilterProxyModel.h"
#include "series/Study.h"
#include "tests/support/TestSupport.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

// The series UIDs (their last digits) in the proxy's order.
QStringList order(const SeriesSortFilterProxyModel &proxy, const Study &study)
{
    QStringList uids;
    for (int r = 0; r < proxy.rowCount(); ++r)
        uids.append(study.seriesUidAt(proxy.mapToSource(proxy.index(r, 0)).row()).section(QLatin1Char('.'), -1));
    return uids;
}

} // namespace

TEST(SeriesSortFilterProxyModel, OrdersByNumberDescriptionAndTime)
{
    using Setter = std::function<void(Series &, const QString &)>;
    const Setter number = [](Series &s, const QString &v) { s.setSeriesNumber(v); };
    // A null value leaves the description unset, which is how the untitled series of the second
    // case comes about.
    const Setter description = [](Series &s, const QString &v) {
        if (!v.isNull())
            s.setDescription(v);
    };
    // The date is the same for each series, so the time alone decides the order.
    const Setter time = [](Series &s, const QString &v) {
        s.setSeriesDate(QStringLiteral("20240315"));
        s.setSeriesTime(v);
    };
    const struct {
        const char *name;
        Setter set;
        QStringList values;  // series 1, 2, ... in the study's order
        int key;
        QStringList expected;
    } cases[] = {
        {"numbers, not text; a non-number is 0; ties keep the study's order",
         number, {"10", "9", "x", "9", "0"}, SeriesSortFilterProxyModel::SeriesNumber, {"3", "5", "2", "4", "1"}},
        {"descriptions without case, with the untitled one as No Data",
         description, {"beta", "Alpha", QString(), "gamma", "Zeta"}, SeriesSortFilterProxyModel::SeriesName,
         {"2", "1", "4", "3", "5"}},
        {"fractions of seconds to the millisecond",
         time, {"101500.5", "101500.4", "101500", "101500.4999", "101500.5001"}, SeriesSortFilterProxyModel::SeriesTime,
         {"3", "2", "4", "1", "5"}},
    };
    // With numbers, "x" and "0" both count as 0 and keep the study's order, giving 3, 5, then 2, 4
    // for the nines and 1 for ten. With times, .4999 is cut to 499 ms and sorts before .5; rounded
    // to 500 it would tie with series 1 and 5 and land between them.
    for (const auto &c : cases) {
        auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.3"), nullptr);
        for (int i = 0; i < c.values.size(); ++i) {
            const QSharedPointer<Series> series = Study::findOrCreateSeries(study, QStringLiteral("1.2.3.%1").arg(i + 1));
            c.set(*series, c.values.at(i));
        }
        SeriesListModel model;
        model.setStudy(study);
        SeriesSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        proxy.setSortKey(c.key);
        EXPECT_EQ(proxy.sortKey(), c.key);
        EXPECT_EQ(order(proxy, *study), c.expected) << c.name;
    }
}

TEST(SeriesSortFilterProxyModel, ParsesDateAndTimeToTheMillisecond)
{
    // A colon, not a space, joins date and time in the parsed text.
    const QDateTime base = QDateTime::fromString(QStringLiteral("2024-03-15:10:15:00"), QStringLiteral("yyyy-MM-dd:hh:mm:ss"));
    ASSERT_TRUE(base.isValid());
    EXPECT_EQ(SeriesSortFilterProxyModel::parseSeriesDateTime(QStringLiteral("2024-03-15:10:15:00")), base);
    EXPECT_EQ(SeriesSortFilterProxyModel::parseSeriesDateTime(QStringLiteral("2024-03-15:10:15:00.5")), base.addMSecs(500));
    EXPECT_EQ(SeriesSortFilterProxyModel::parseSeriesDateTime(QStringLiteral("2024-03-15:10:15:00.123456")),
              base.addMSecs(123));
    // The separator alone, with both parts empty, gives an invalid QDateTime.
    EXPECT_FALSE(SeriesSortFilterProxyModel::parseSeriesDateTime(QStringLiteral(":")).isValid());
}

// Without a study in the source model every comparison answers true and nothing breaks.
TEST(SeriesSortFilterProxyModel, SourceWithoutStudy)
{
    SeriesListModel model;
    SeriesSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.onSortByNumber();
    EXPECT_EQ(proxy.rowCount(), 0);
    EXPECT_EQ(model.data(model.index(0, 0)), QVariant());
}
