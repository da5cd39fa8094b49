/*
 * Carries view facts to paint tools and keeps shared records by key.
 */
#include "volumeview/tools/ToolViewContext.h"

ToolViewContext::ToolViewContext(BaseToolView *view, const QSize &size, int logicalDpiX,
                                 int logicalDpiY, const QTransform &transform)
    : m_view(view), m_size(size), m_logicalDpiX(logicalDpiX), m_logicalDpiY(logicalDpiY),
      m_transform(transform)
{
}

BaseToolView::CustomToolData *ToolViewContext::customData(const QString &key) const
{
    if (m_customData.isEmpty())
        return nullptr;
    // A missing key yields a null shared pointer and so null here. The raw pointer does not keep
    // the record alive; replacing the record under its key can free it.
    return m_customData.value(key).data();
}

void ToolViewContext::setCustomData(const QSharedPointer<BaseToolView::CustomToolData> &data)
{
    if (!data)
        return;
    const QString key = data->key();
    if (key.isEmpty())
        return;
    m_customData.insert(key, data);
}
