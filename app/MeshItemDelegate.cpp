/*
 * Takes the base delegate's width for an item but fixes the height, whatever the font or text.
 */
#include "app/MeshItemDelegate.h"

MeshItemDelegate::MeshItemDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QSize MeshItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(30);
    return size;
}
