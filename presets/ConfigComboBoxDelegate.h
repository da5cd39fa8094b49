#pragma once

#include <QStyledItemDelegate>

// Draws preset ids as items: built-in presets in bold, custom ones in italic.
class ConfigComboBoxDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~ConfigComboBoxDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
