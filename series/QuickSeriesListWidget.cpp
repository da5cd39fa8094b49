/*
 * Builds the chooser's controls and stands between its callers and the tool box. Calls about
 * studies go straight down to the tool box, which holds what is shown; this widget keeps no list
 * of its own. A selection comes back up as an index of the current proxy model, is mapped to the
 * source model there, and leaves as a study with a series UID. Double clicks and the choose button
 * pass their index on unmapped, so a receiver that needs source rows calls mapToSource while the
 * same tab is still current.
 */
#include "series/QuickSeriesListWidget.h"

#include "series/SeriesListModel.h"
#include "series/SeriesListView.h"
#include "series/SeriesSortFilterProxyModel.h"
#include "series/Study.h"
#include "series/StudyListToolBox.h"

#include "resources/BuiltInResources.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// Every child gets this widget as its parent and is deleted with it. Without withChooseButton no
// such button is created and chooseButton() stays null.
QuickSeriesListWidget::QuickSeriesListWidget(QWidget *parent, bool withChooseButton) : QWidget(parent)
{
    setObjectName(QStringLiteral("QuickSeriesListWidget"));
    // The pictures of the series browser are compiled-in resources.
    initBuiltInResources();
    // seriesSelected may be received queued (and recorded) by type name.
    qRegisterMetaType<QSharedPointer<Study>>("QSharedPointer<Study>");
    m_closeButton = new QToolButton(this);
    m_closeButton->setFixedSize(16, 16);
    m_closeButton->setIcon(QIcon(QStringLiteral(":/StudyListViewerModule/images/close_tab")));
    // Closing goes through QWidget::close, so the button ends in closeEvent and emits closed just
    // as a close from elsewhere does.
    connect(m_closeButton, &QToolButton::clicked, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 0, 0, 0);
    layout->setSpacing(2);

    m_toolBox = new StudyListToolBox(this);
    // Signal to signal: the index is passed on as the tool box sent it, without a detour through
    // onDoubleClicked.
    connect(m_toolBox, &StudyListToolBox::doubleClicked, this, &QuickSeriesListWidget::doubleClicked);
    connect(m_toolBox, &StudyListToolBox::selected, this, &QuickSeriesListWidget::onSeriesSelected);

    layout->addWidget(m_closeButton, 0, Qt::AlignRight);
    if (withChooseButton) {
        m_chooseButton = new QPushButton(tr("choose series"), this);
        connect(m_chooseButton, &QPushButton::clicked, this, &QuickSeriesListWidget::onChooseButtonClicked);
        layout->addWidget(m_chooseButton);
    }
    layout->addWidget(m_toolBox);
}

void QuickSeriesListWidget::clearStudies()
{
    m_toolBox->clearStudies();
}

void QuickSeriesListWidget::addStudy(const QSharedPointer<Study> &study)
{
    m_toolBox->addStudy(study);
}

void QuickSeriesListWidget::selectSeries(const QSharedPointer<Study> &study, const QString &seriesUid)
{
    // The tool box gets a plain pointer here; the caller's shared pointer keeps the study alive
    // for the length of the call.
    m_toolBox->selectSeries(study.data(), seriesUid);
}

void QuickSeriesListWidget::removeStudy(const QSharedPointer<Study> &study)
{
    m_toolBox->removeStudy(study);
}

void QuickSeriesListWidget::setCurrentStudy(const Study *study)
{
    m_toolBox->setCurrentStudy(study);
}

void QuickSeriesListWidget::setStudyCollection(const QSharedPointer<StudyCollection> &collection)
{
    m_toolBox->setStudyCollection(collection);
}

void QuickSeriesListWidget::mergeStudy(const QSharedPointer<Study> &study)
{
    m_toolBox->mergeStudy(study);
}

void QuickSeriesListWidget::clearSelection(const Study *study)
{
    m_toolBox->clearSelection(study);
}

QModelIndex QuickSeriesListWidget::mapToSource(const QModelIndex &index) const
{
    // The proxy is looked up on each call because it changes with the current tab; without one the
    // result is an invalid index.
    SeriesSortFilterProxyModel *proxy = m_toolBox->currentProxyModel();
    return proxy ? proxy->mapToSource(index) : QModelIndex();
}

QItemSelection QuickSeriesListWidget::mapSelectionToSource(const QItemSelection &selection) const
{
    SeriesSortFilterProxyModel *proxy = m_toolBox->currentProxyModel();
    return proxy ? proxy->mapSelectionToSource(selection) : QItemSelection();
}

void QuickSeriesListWidget::refresh()
{
    // An item view paints its items on the viewport, so the update must go there. It only
    // schedules a repaint, and nothing happens without a current view.
    if (SeriesListView *view = m_toolBox->currentListView())
        view->viewport()->update();
}

void QuickSeriesListWidget::onCurrentTabChanged(int) {}

void QuickSeriesListWidget::onDoubleClicked(const QModelIndex &index)
{
    emit doubleClicked(index);
}

void QuickSeriesListWidget::onSeriesSelected(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    SeriesSortFilterProxyModel *proxy = m_toolBox->currentProxyModel();
    if (!proxy)
        return;
    const QModelIndex source = proxy->mapToSource(index);
    // An invalid source index has a null model, which the cast passes through as null, so this one
    // check also covers a failed mapping.
    const auto *model = qobject_cast<const SeriesListModel *>(source.model());
    if (!model || !model->study())
        return;
    // The row must be the source row: with sorting, row 0 of the view may be row 4 of the study,
    // and seriesUidAt would otherwise name another series.
    emit seriesSelected(model->study(), model->study()->seriesUidAt(source.row()));
}

void QuickSeriesListWidget::onChooseButtonClicked()
{
    SeriesListView *view = m_toolBox->currentListView();
    // The button does nothing until the current view has a current item.
    if (view && view->currentIndex().isValid())
        emit seriesChose(view->currentIndex());
}

void QuickSeriesListWidget::onStudyOpened(const QSharedPointer<Study> &study, const QString &seriesUid)
{
    // The old studies go first and the new one is added before the selection, which needs the
    // study to be in the tool box.
    clearStudies();
    addStudy(study);
    selectSeries(study, seriesUid);
}

void QuickSeriesListWidget::closeEvent(QCloseEvent *event)
{
    // Receivers hear of the close while the widget is still visible, since QWidget::close hides it
    // only after this handler has returned.
    emit closed();
    QWidget::closeEvent(event);
}
