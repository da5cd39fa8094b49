/*
 * Shows a collection of studies as tool box pages, each with its own list view, model, sorting
 * proxy and selection model. A change of the collection goes through rebuildPages, which makes the
 * pages anew, while a merge only repaints them. Only the current page is connected to the
 * selection and double-click slots; onCurrentStudyChanged moves these connections when the page
 * changes. The indexes passed on by the signals belong to the page's proxy, not to the series
 * model.
 */
#include "series/StudyListToolBox.h"

#include "series/SeriesListModel.h"
#include "series/SeriesListToolBoxData.h"
#include "series/SeriesListView.h"
#include "series/SeriesSortFilterProxyModel.h"
#include "series/SeriesViewDelegate.h"
#include "series/Study.h"
#include "series/StudyCollection.h"

#include <QItemSelectionModel>
#include <QStyle>
#include <QStyleOptionToolBox>

StudyListToolBox::StudyListToolBox(QWidget *parent)
    : QToolBox(parent), m_collection(QSharedPointer<StudyCollection>::create())
{
}

StudyListToolBox::~StudyListToolBox()
{
    for (SeriesListToolBoxData *data : qAsConst(m_pages))
        data->deleteLater();
    m_pages.clear();
}

void StudyListToolBox::addStudy(const QSharedPointer<Study> &study)
{
    m_collection->addStudy(study);
    rebuildPages();
}

void StudyListToolBox::removeStudy(const QSharedPointer<Study> &study)
{
    m_collection->removeStudy(study);
    rebuildPages();
}

void StudyListToolBox::clearStudies()
{
    m_collection->clear();
    rebuildPages();
}

void StudyListToolBox::setStudyCollection(const QSharedPointer<StudyCollection> &collection)
{
    // Null is replaced by an empty collection, so the other methods can use m_collection without a
    // test.
    m_collection = collection ? collection : QSharedPointer<StudyCollection>::create();
    rebuildPages();
}

void StudyListToolBox::mergeStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    const QSharedPointer<Study> present = m_collection->studyByUid(study->uid());
    // A study that is not in the collection is ignored, not added.
    if (!present)
        return;
    Study::mergeFrom(present, study);
    // A repaint is enough here and keeps the current page and its selection, which a rebuild would
    // lose.
    updateViews();
}

int StudyListToolBox::studyCount() const
{
    return m_collection->count();
}

SeriesListToolBoxData *StudyListToolBox::page(int index) const
{
    // The range test also covers -1, the index QToolBox uses when it has no current item.
    return index >= 0 && index < m_pages.size() ? m_pages.at(index) : nullptr;
}

SeriesSortFilterProxyModel *StudyListToolBox::currentProxyModel() const
{
    SeriesListToolBoxData *data = page(m_currentPage);
    return data ? data->proxyModel() : nullptr;
}

SeriesListView *StudyListToolBox::currentListView() const
{
    SeriesListToolBoxData *data = page(m_currentPage);
    return data ? data->view() : nullptr;
}

void StudyListToolBox::connectPage(int index)
{
    SeriesListToolBoxData *data = page(index);
    if (!data || !data->view())
        return;
    // Connects to the selection model the view has at this moment, so the view must already have
    // its final one.
    connect(data->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StudyListToolBox::onSeriesSelected);
    connect(data->view(), &QAbstractItemView::doubleClicked, this, &StudyListToolBox::onDoubleClicked);
}

void StudyListToolBox::disconnectPage(int index)
{
    SeriesListToolBoxData *data = page(index);
    if (!data || !data->view())
        return;
    // Must undo exactly what connectPage connects; a connection left over would add a second
    // signal per click after the page is visited again.
    disconnect(data->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
               &StudyListToolBox::onSeriesSelected);
    disconnect(data->view(), &QAbstractItemView::doubleClicked, this, &StudyListToolBox::onDoubleClicked);
}

void StudyListToolBox::rebuildPages()
{
    // A hidden tool box keeps its pages, and with them its page-change connection.
    if (isHidden())
        return;
    // Removing and adding items makes QToolBox emit currentChanged, which would reach
    // onCurrentStudyChanged while m_pages does not match the items.
    disconnect(this, &QToolBox::currentChanged, this, &StudyListToolBox::onCurrentStudyChanged);

    // The items behind a removed one move up, so index 0 is taken until none is left. removeItem
    // does not delete the widget, so that is done here.
    while (count() > 0) {
        QWidget *item = widget(0);
        removeItem(0);
        if (auto *view = qobject_cast<SeriesListView *>(item))
            view->safeDeleteLater();
        else if (item)
            item->deleteLater();
    }
    for (SeriesListToolBoxData *data : qAsConst(m_pages))
        data->deleteLater();
    m_pages.clear();
    m_currentPage = 0;

    int titleWidth = 0, listWidth = 0;
    // One page is made per entry, even for a null study, so that page i belongs to study i;
    // setCurrentStudy relies on this.
    for (int i = 0; i < m_collection->count(); ++i) {
        const QSharedPointer<Study> study = m_collection->studyAt(i);
        auto *view = new SeriesListView(this);
        auto *model = new SeriesListModel(view);
        model->setStudy(study);
        // The proxy and the selection model go with their page's view.
        auto *proxy = new SeriesSortFilterProxyModel(view);
        proxy->setSourceModel(model);
        view->setModel(proxy);
        connect(model, SIGNAL(studyChanged()), proxy, SLOT(onStudyChanged()));
        proxy->onSortByNumber();
        view->setViewMode(QListView::IconMode);
        view->setIconSize(QSize(96, 96));
        view->setSpacing(1);
        view->setWordWrap(true);
        // Layout 1 centres the overlay on a 96-pixel thumbnail and so fits the icon size set
        // above.
        view->setItemDelegate(new SeriesViewDelegate(model, view, 1, true));
        // setModel has already given the view a selection model, and setSelectionModel does not
        // delete the one it replaces. The old one is therefore remembered first and deleted after
        // the exchange.
        QItemSelectionModel *defaultSelection = view->selectionModel();
        view->setSelectionModel(new QItemSelectionModel(proxy, view));
        delete defaultSelection;
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A whole thumbnail beside the scroll bar, however narrow the list is dragged.
        view->setMinimumWidth(SeriesViewDelegate::fixedItemWidth + 2 * view->spacing() + 2 * view->frameWidth()
                              + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view));
        QFont font;
        font.setPixelSize(10);
        view->setFont(font);

        QString title;
        const QStringList parts{study ? study->displayPatientName() : QString(),
                                study ? study->displayStudyDate() : QString()};
        // Empty parts are skipped, so a name without a date gets no trailing break, and a null
        // study gets an empty title.
        for (int k = 0; k < parts.size(); ++k) {
            if (parts.at(k).isEmpty())
                continue;
            if (k > 0)
                title += QLatin1Char('\n');
            title += parts.at(k);
        }
        // The tab elides its title as one run of text, both lines and the break together.
        titleWidth = qMax(titleWidth, fontMetrics().horizontalAdvance(title));
        listWidth = qMax(listWidth, view->minimumWidth());
        const int item = addItem(view, title);
        setItemToolTip(item, title);
        m_pages.append(new SeriesListToolBoxData(view, proxy));
        // The first item added becomes current, but the page-change signal is disconnected during
        // the rebuild, so page 0 is connected by hand, in line with m_currentPage being 0.
        if (i == 0)
            connectPage(0);
    }

    connect(this, &QToolBox::currentChanged, this, &StudyListToolBox::onCurrentStudyChanged);
    // The list opens wide enough for its thumbnails and its page titles (a title wider than this
    // elides; its tool tip holds it whole), and it can be dragged wider.
    const int widestTitle = 320;
    // The cap applies to the title before the margins are added: a title 500 pixels wide counts as
    // 320 plus margins, one of 200 as 200 plus margins. The thumbnails' width wins if it is
    // larger.
    setMinimumWidth(qMax(listWidth, qMin(titleWidth, widestTitle) + tabTextMargins()));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
}

int StudyListToolBox::tabTextMargins() const
{
    // The tab's slanted end keeps part of its width from the text, and the label its margins
    // (the text rectangle ends a pixel inside them).
    QStyleOptionToolBox option;
    option.initFrom(this);
    // The width of 1000 is only a sample, large enough to hold a tab; what counts is how much of
    // it the style takes away.
    option.rect = QRect(0, 0, 1000, fontMetrics().height() * 3);
    const QRect contents = style()->subElementRect(QStyle::SE_ToolBoxTabContents, &option, this);
    const int labelMargins = 4 + 8 + 1;
    // If the style leaves 960 of the 1000 pixels, the result is 40 + 13 = 53.
    return option.rect.width() - contents.width() + labelMargins;
}

void StudyListToolBox::updateViews()
{
    for (SeriesListToolBoxData *data : qAsConst(m_pages)) {
        // A scroll area paints its content on the viewport, so that is the widget to update.
        if (data->view())
            data->view()->viewport()->update();
    }
}

void StudyListToolBox::onCurrentStudyChanged(int index)
{
    // The old page must be disconnected before m_currentPage is overwritten, since its index is
    // known only from there.
    disconnectPage(m_currentPage);
    m_currentPage = index;
    connectPage(m_currentPage);
}

void StudyListToolBox::setCurrentStudy(const Study *study)
{
    if (!study)
        return;
    const QString uid = study->uid();
    for (int i = 0; i < m_collection->count(); ++i) {
        const QSharedPointer<Study> present = m_collection->studyAt(i);
        // Compared by UID, so another object of the same study also finds its page.
        // setCurrentIndex leads to onCurrentStudyChanged, which updates m_currentPage.
        if (present && present->uid() == uid)
            setCurrentIndex(i);
    }
}

void StudyListToolBox::selectSeries(const Study *study, const QString &seriesUid)
{
    if (!study)
        return;
    const QSharedPointer<Study> present = m_collection->studyByUid(study->uid());
    if (!present || !present->seriesByUid(seriesUid))
        return;
    // Must come before page(m_currentPage), so that the series is selected in its own study's
    // list.
    setCurrentStudy(study);
    SeriesListToolBoxData *data = page(m_currentPage);
    if (!data || !data->view() || !data->proxyModel())
        return;
    // The position in the order of adding serves as the source row; the proxy may sort
    // differently, so the row is mapped before it is selected.
    const int row = present->seriesIndex(seriesUid);
    QAbstractItemModel *source = data->proxyModel()->sourceModel();
    if (!source)
        return;
    const QModelIndex index = data->proxyModel()->mapFromSource(source->index(row, 0));
    // Replaces the earlier selection and, through selectionChanged, reports the series just as a
    // click would.
    data->view()->selectionModel()->select(QItemSelection(index, index), QItemSelectionModel::ClearAndSelect);
}

void StudyListToolBox::clearSelection(const Study *study)
{
    if (!study || !m_collection->studyByUid(study->uid()))
        return;
    SeriesListToolBoxData *data = page(m_currentPage);
    if (data && data->view())
        data->view()->clearSelection();
}

void StudyListToolBox::onSeriesSelected(const QItemSelection &selected, const QItemSelection &)
{
    // Holds only what was newly selected, so a mere deselection emits nothing; of several new
    // items only the first is reported.
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty())
        emit this->selected(indexes.first());
}

void StudyListToolBox::onDoubleClicked(const QModelIndex &index)
{
    emit doubleClicked(index);
}
