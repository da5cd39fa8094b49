/*
 * Paints a series row in two layers: the base delegate draws thumbnail and description, then
 * paintOverlay() puts image count, modality and source icons on top. Indexes are first mapped from
 * the proxy to the source model, because the study is addressed by source row. The layout mode
 * decides whether the overlay is placed around the centre of the item or from its left edge.
 */
#include "series/SeriesViewDelegate.h"

#include "series/Series.h"
#include "series/SeriesListModel.h"
#include "series/Study.h"

#include "resources/BuiltInResources.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace {

// An index that is not from a proxy comes back unchanged, so mapping twice does no harm.
QModelIndex sourceIndex(const QModelIndex &index)
{
    if (const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(index.model()))
        return proxy->mapToSource(index);
    return index;
}

// Source kinds 1 to 4 win over the series type, which counts only for other kinds; an empty path
// means no icon.
QString flagPath(int sourceKind, int seriesType)
{
    switch (sourceKind) {
    case 1: return QStringLiteral(":/StudyListViewerModule/images/folder-flag-16");
    case 2: return QStringLiteral(":/StudyListViewerModule/images/cdr-flag-16");
    case 3: return QStringLiteral(":/StudyListViewerModule/images/remote-flag-16");
    case 4: return QStringLiteral(":/StudyListViewerModule/images/storage-flag-16");
    default:
        return seriesType == 1 ? QStringLiteral(":/StudyListViewerModule/images/fusion-series-16") : QString();
    }
}

} // namespace

SeriesViewDelegate::SeriesViewDelegate(SeriesListModel *model, QObject *parent, int layoutMode, bool fixedWidth)
    : QItemDelegate(parent), m_model(model), m_layoutMode(layoutMode), m_fixedWidth(fixedWidth)
{
    // The pictures of the series browser are compiled-in resources.
    initBuiltInResources();
}

QSize SeriesViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    // The height stays as the base delegate computed it.
    if (m_fixedWidth)
        size.setWidth(fixedItemWidth);
    return size;
}

void SeriesViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QModelIndex source = sourceIndex(index);
    if (!source.isValid())
        return;
    // The option is const, so the narrower width and the eliding go into a copy that the overlay
    // uses as well.
    QStyleOptionViewItem copy(option);
    if (m_fixedWidth) {
        copy.textElideMode = Qt::ElideRight;
        copy.rect.setWidth(fixedItemWidth);
    }
    // Has to run before the overlay, which would otherwise be painted over.
    QItemDelegate::paint(painter, copy, source);
    painter->save();
    QFont font;
    font.setPointSize(9);
    painter->setFont(font);
    if (m_layoutMode == 1)
        paintCentered(painter, copy, source);
    else
        paintLeftAligned(painter, copy, source);
    painter->restore();
}

void SeriesViewDelegate::paintCentered(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    paintOverlay(painter, option, index, true);
}

void SeriesViewDelegate::paintLeftAligned(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    paintOverlay(painter, option, index, false);
}

void SeriesViewDelegate::paintOverlay(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index, bool centred) const
{
    // Without a model or study the item keeps its base painting and gets no overlay.
    const QSharedPointer<Study> study = m_model ? m_model->study() : QSharedPointer<Study>();
    if (!study)
        return;
    const QModelIndex source = sourceIndex(index);
    if (!source.isValid())
        return;
    const QSharedPointer<Series> series = study->seriesAt(source.row());
    if (!series)
        return;

    const int stacks = series->stackCount(0);
    // The centred layout takes the larger of the image references and the frames in the first
    // stack; the other layout uses the stack alone.
    const int frames = centred ? std::max(series->imageRefCount(), series->frameCount(0, 0)) : series->frameCount(0, 0);
    const QRect r = option.rect;
    // Left edge of a 96-pixel box centred in the item: x 10 and width 120 give 22. The count
    // rectangle then runs from 24 to 118, flush with the box's right edge.
    const int x0 = int(double(r.x()) + double(r.width()) * 0.5 - 48.0);
    const QRect countRect = centred ? QRect(x0 + 2, r.y() + 2, 94, 20) : QRect(r.x() + 2, r.y() + 2, 94, 20);
    const QRect modalityRect = centred ? QRect(x0 + 2, r.y() + 84, 94, 20) : QRect(r.x() + 2, r.y() + 82, 94, 20);
    const QPoint flag = centred ? QPoint(x0 + 1, r.y() + 2) : QPoint(r.x() + 4, r.y() + 2);
    const QPoint secondFlag = centred ? QPoint(x0 + 18, r.y() + 2) : QPoint(r.x() + 22, r.y() + 2);

    painter->setPen(QColor(255, 255, 110));
    // Text too wide for its rectangle is drawn in full instead of being cut off.
    const int flags = Qt::AlignRight | Qt::TextDontClip;
    QString count;
    // Three stacks with 20 frames in the first read "(3x20)", a single stack reads "(20)", and a
    // single stack without frames shows nothing.
    if (stacks != 1)
        count = QStringLiteral("(%1x%2)").arg(stacks).arg(frames);
    else if (frames > 0)
        count = QStringLiteral("(%1)").arg(frames);
    if (!count.isEmpty())
        painter->drawText(countRect, flags, count);
    const QString modality = series->modality();
    if (!modality.isEmpty())
        painter->drawText(modalityRect, flags, modality);

    const int kind = series->sourceKind();
    const QString path = flagPath(kind, series->seriesType());
    if (!path.isEmpty())
        painter->drawPixmap(flag, QPixmap(path));
    // Kind 4 already has the storage icon as its first flag, so it is not drawn a second time.
    if (series->isStoredLocally() && kind != 4)
        painter->drawPixmap(secondFlag, QPixmap(QStringLiteral(":/StudyListViewerModule/images/storage-flag-16")));
}
