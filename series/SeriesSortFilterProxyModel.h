#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>

// Orders the rows of a SeriesListModel by description, series date and time, or series number;
// equal keys keep the study's order.
class SeriesSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum SeriesSortKey { SeriesName = 0, SeriesTime = 1, SeriesNumber = 2 };

    explicit SeriesSortFilterProxyModel(QObject *parent = nullptr);

    void setSortKey(int key);
    int sortKey() const { return m_sortKey; }

    // "yyyy-MM-dd:hh:mm:ss" with an optional fraction of seconds, cut to the millisecond.
    static QDateTime parseSeriesDateTime(const QString &text);

public slots:
    void onSortByNumber();

private slots:
    void onSortByTime();
    void onSortByDescription();
    void onStudyChanged();

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void sortNow();

    int m_sortKey = SeriesName;
};
