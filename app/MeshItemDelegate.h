#pragma once

#include <QStyledItemDelegate>

// The model list's delegate: rows 30 pixels high.
class MeshItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit MeshItemDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
