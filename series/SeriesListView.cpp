/*
 * Sets up single selection and either schedules the view's deletion or, while that is disallowed,
 * records the request.
 */
#include "series/SeriesListView.h"

SeriesListView::SeriesListView(QWidget *parent) : QListView(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void SeriesListView::safeDeleteLater()
{
    if (m_deletionAllowed)
        deleteLater();
    else
        m_deletionPending = true;
}
