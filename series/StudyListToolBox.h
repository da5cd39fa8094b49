#pragma once

#include <QItemSelection>
#include <QModelIndex>
#include <QSharedPointer>
#include <QToolBox>
#include <QVector>

class SeriesListToolBoxData;
class SeriesListView;
class SeriesSortFilterProxyModel;
class Study;
class StudyCollection;

// One page per study of a shared collection, each a thumbnail list of the study's series sorted
// by series number. Only the current page's view feeds the tool box's signals.
class StudyListToolBox : public QToolBox {
    Q_OBJECT
public:
    explicit StudyListToolBox(QWidget *parent = nullptr);
    ~StudyListToolBox() override;

    void addStudy(const QSharedPointer<Study> &study);
    void removeStudy(const QSharedPointer<Study> &study);
    void mergeStudy(const QSharedPointer<Study> &study);
    void clearStudies();
    void setStudyCollection(const QSharedPointer<StudyCollection> &collection);
    QSharedPointer<StudyCollection> studyCollection() const { return m_collection; }
    void setCurrentStudy(const Study *study);
    void selectSeries(const Study *study, const QString &seriesUid);
    void clearSelection(const Study *study);
    // Builds every page anew, unless the tool box is hidden (then the old pages stay).
    void rebuildPages();
    void updateViews();
    int studyCount() const;
    SeriesSortFilterProxyModel *currentProxyModel() const;
    SeriesListView *currentListView() const;
    int currentPage() const { return m_currentPage; }

signals:
    void doubleClicked(QModelIndex index);
    void selected(QModelIndex index);

public slots:
    void onSeriesSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onCurrentStudyChanged(int index);
    void onDoubleClicked(const QModelIndex &index);

private:
    SeriesListToolBoxData *page(int index) const;
    void connectPage(int index);
    void disconnectPage(int index);
    // The part of a tab's width that its text cannot use.
    int tabTextMargins() const;

    QVector<SeriesListToolBoxData *> m_pages;
    QSharedPointer<StudyCollection> m_collection;
    int m_currentPage = 0;
};
