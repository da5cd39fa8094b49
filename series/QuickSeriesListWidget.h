/*
 * Declares a widget through which callers fill and steer a study tool box without handling its
 * views. Studies come in as shared pointers, and the user's choices leave as signals. The index
 * signals carry view positions, while seriesSelected carries the study itself and so stays
 * meaningful after the tab or the sorting changes.
 */
#pragma once

#include <QItemSelection>
#include <QModelIndex>
#include <QSharedPointer>
#include <QWidget>

class QPushButton;
class QToolButton;
class Study;
class StudyCollection;
class StudyListToolBox;

// The compact series chooser: a close button, an optional "choose series" button and the study
// tool box. Selecting a series emits seriesSelected with its study and UID.
class QuickSeriesListWidget : public QWidget {
    Q_OBJECT
public:
    explicit QuickSeriesListWidget(QWidget *parent = nullptr, bool withChooseButton = false);

    void clearStudies();
    void addStudy(const QSharedPointer<Study> &study);
    void selectSeries(const QSharedPointer<Study> &study, const QString &seriesUid);
    void removeStudy(const QSharedPointer<Study> &study);
    void setCurrentStudy(const Study *study);
    void setStudyCollection(const QSharedPointer<StudyCollection> &collection);
    void mergeStudy(const QSharedPointer<Study> &study);
    void clearSelection(const Study *study);
    // Both mappings use the current tab's proxy and return an empty result when there is none.
    QModelIndex mapToSource(const QModelIndex &index) const;
    QItemSelection mapSelectionToSource(const QItemSelection &selection) const;

    StudyListToolBox *toolBox() const { return m_toolBox; }
    QToolButton *closeButton() const { return m_closeButton; }
    // Null unless the widget was constructed with withChooseButton.
    QPushButton *chooseButton() const { return m_chooseButton; }

signals:
    void closed();
    void doubleClicked(QModelIndex index);
    // Emitted by the choose button alone, with the current view's own index, not a source index.
    void seriesChose(QModelIndex index);
    void seriesSelected(QSharedPointer<Study> study, QString seriesUid);

public slots:
    void refresh();
    void onCurrentTabChanged(int index);
    void onDoubleClicked(const QModelIndex &index);
    void onSeriesSelected(const QModelIndex &index);
    void onChooseButtonClicked();
    // Replaces all studies shown by this one and selects the series in it.
    void onStudyOpened(const QSharedPointer<Study> &study, const QString &seriesUid);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The three children belong to the Qt parent, so these pointers are never deleted here.
    StudyListToolBox *m_toolBox = nullptr;
    QToolButton *m_closeButton = nullptr;
    QPushButton *m_chooseButton = nullptr;
};
