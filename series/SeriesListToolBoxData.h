/*
 * Ties a list view to the proxy model that belongs with it, so that both can be passed around as
 * one object.
 */
#pragma once

#include <QObject>

class SeriesListView;
class SeriesSortFilterProxyModel;

// One page of the study tool box: its view and its proxy (neither owned).
class SeriesListToolBoxData : public QObject {
    Q_OBJECT
public:
    SeriesListToolBoxData() = default;
    SeriesListToolBoxData(SeriesListView *view, SeriesSortFilterProxyModel *proxyModel)
        : m_view(view), m_proxyModel(proxyModel)
    {
    }

    SeriesListView *view() const { return m_view; }
    SeriesSortFilterProxyModel *proxyModel() const { return m_proxyModel; }
    void setView(SeriesListView *view) { m_view = view; }
    void setProxyModel(SeriesSortFilterProxyModel *proxyModel) { m_proxyModel = proxyModel; }

private:
    // Null until set, and not cleared when the view is destroyed; the same holds for the proxy.
    SeriesListView *m_view = nullptr;
    SeriesSortFilterProxyModel *m_proxyModel = nullptr;
};
