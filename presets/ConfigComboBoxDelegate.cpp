/*
 * Paints a preset id's item in a font that shows the preset's origin, looked up on each paint
 * through RenderConfigManager, or taken from nullRenderConfig when there is no manager.
 */
#include "presets/ConfigComboBoxDelegate.h"

#include "presets/RenderConfigManager.h"

ConfigComboBoxDelegate::~ConfigComboBoxDelegate() = default;

void ConfigComboBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    QStyleOptionViewItem styled(option);
    const RenderConfigManager *manager = RenderConfigManager::instance();
    const int origin = manager ? manager->config(index.data(Qt::DisplayRole).toInt()).origin()
                               : nullRenderConfig.origin();
    // DefaultOrigin matches neither test, so such presets are drawn plain.
    styled.font.setBold(origin == RenderConfig::BuiltIn);
    styled.font.setItalic(origin == RenderConfig::Custom);
    QStyledItemDelegate::paint(painter, styled, index);
}
