/*
 * Sorts series rows by a selectable key. The slots set the key and run sortNow(), which makes the
 * proxy call lessThan() on pairs of source rows. The comparison fetches both series straight from
 * the source model's study instead of going through data().
 */
#include "series/SeriesSortFilterProxyModel.h"

#include "series/Series.h"
#include "series/SeriesListModel.h"
#include "series/Study.h"

#include <QStringList>

#include <cmath>

SeriesSortFilterProxyModel::SeriesSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void SeriesSortFilterProxyModel::setSortKey(int key)
{
    m_sortKey = key;
    sortNow();
}

void SeriesSortFilterProxyModel::onSortByNumber()
{
    setSortKey(SeriesNumber);
}

void SeriesSortFilterProxyModel::onSortByTime()
{
    setSortKey(SeriesTime);
}

void SeriesSortFilterProxyModel::onSortByDescription()
{
    setSortKey(SeriesName);
}

void SeriesSortFilterProxyModel::onStudyChanged()
{
    sortNow();
}

void SeriesSortFilterProxyModel::sortNow()
{
    // With dynamic sorting on, sort() returns early if column and order are unchanged, and a new
    // key would have no effect.
    setDynamicSortFilter(false);
    sort(0, Qt::AscendingOrder);
    setDynamicSortFilter(true);
}

QDateTime SeriesSortFilterProxyModel::parseSeriesDateTime(const QString &text)
{
    // For "2020-03-05:14:07:09.1239" the part after the dot becomes 0.1239 and adds 123 ms. Text
    // that does not match the format yields an invalid date, which adding milliseconds leaves
    // invalid.
    const QStringList parts = text.split(QLatin1Char('.'));
    QDateTime dateTime = QDateTime::fromString(parts.first(), QStringLiteral("yyyy-MM-dd:hh:mm:ss"));
    if (parts.size() > 1) {
        const double fraction = (QStringLiteral("0.") + parts.at(1)).toDouble();
        dateTime = dateTime.addMSecs(qint64(std::trunc(fraction * 1000.0)));
    }
    return dateTime;
}

bool SeriesSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *source = qobject_cast<const SeriesListModel *>(sourceModel());
    const QSharedPointer<Study> study = source ? source->study() : QSharedPointer<Study>();
    if (!study)
        return true;
    // Both indexes belong to the source model, so their rows are positions in the study.
    const QSharedPointer<Series> l = study->seriesAt(left.row());
    const QSharedPointer<Series> r = study->seriesAt(right.row());
    if (!l)
        return true;
    if (!r)
        return false;
    switch (m_sortKey) {
    case SeriesName:
        return QString::compare(l->description(), r->description(), Qt::CaseInsensitive) < 0;
    case SeriesTime: {
        // Takes a non-const series because the formatted date and time are cached on first use.
        auto when = [](Series &s) {
            return parseSeriesDateTime(s.formattedSeriesDate() + QLatin1Char(':') + s.formattedSeriesTime(true));
        };
        return when(*l) < when(*r);
    }
    case SeriesNumber:
        // Compared as numbers, so 9 comes before 10; text that is not a number counts as 0.
        return l->seriesNumber().toInt(nullptr, 10) < r->seriesNumber().toInt(nullptr, 10);
    default:
        return false;
    }
}
