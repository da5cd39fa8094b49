#pragma once

#include "volumeview/tools/BaseToolView.h"

#include <QHash>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QTransform>

// What a paint tool gets to know of the view it paints into: the view, its size and resolution,
// and the transform from the tool's coordinates to widget pixels. Contexts are copied freely;
// the copies share the custom data records, which are freed with the last copy.
class ToolViewContext {
public:
    ToolViewContext() = default;
    ToolViewContext(BaseToolView *view, const QSize &size, int logicalDpiX, int logicalDpiY,
                    const QTransform &transform = QTransform());

    BaseToolView *view() const { return m_view; }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int logicalDpiX() const { return m_logicalDpiX; }
    int logicalDpiY() const { return m_logicalDpiY; }
    QTransform transform() const { return m_transform; }
    bool isOffScreen() const { return m_offScreen; }

    void setSize(const QSize &size) { m_size = size; }
    void setTransform(const QTransform &transform) { m_transform = transform; }
    void setOffScreen(bool offScreen) { m_offScreen = offScreen; }

    // Null when no record is stored under the key.
    BaseToolView::CustomToolData *customData(const QString &key) const;
    // Stores the record under its own key, replacing an earlier one; a null record or one with
    // an empty key is not stored.
    void setCustomData(const QSharedPointer<BaseToolView::CustomToolData> &data);

private:
    BaseToolView *m_view = nullptr;
    QSize m_size;
    int m_logicalDpiX = 0;
    int m_logicalDpiY = 0;
    QTransform m_transform;
    bool m_offScreen = false;
    QHash<QString, QSharedPointer<BaseToolView::CustomToolData>> m_customData;
};
