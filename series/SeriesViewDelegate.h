#pragma once

#include <QItemDelegate>

class SeriesListModel;

// Paints a series item: the standard item (selection, thumbnail, description), then over the
// thumbnail the frame count, the modality and the flags of where the series came from.
class SeriesViewDelegate : public QItemDelegate {
    Q_OBJECT
public:
    // Layout 1 centres the overlay on a 96-pixel thumbnail; any other value aligns it left.
    SeriesViewDelegate(SeriesListModel *model, QObject *parent, int layoutMode, bool fixedWidth);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    void paintCentered(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    void paintLeftAligned(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const;

    static constexpr int fixedItemWidth = 108;

private:
    void paintOverlay(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                      bool centred) const;

    SeriesListModel *m_model;
    int m_layoutMode;
    bool m_fixedWidth;
};
