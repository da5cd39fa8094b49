#pragma once

#include <QListView>

// The list view of one study page: single selection, and a deletion that waits while it is not
// allowed.
class SeriesListView : public QListView {
    Q_OBJECT
public:
    explicit SeriesListView(QWidget *parent = nullptr);

    void safeDeleteLater();
    bool isDeletionPending() const { return m_deletionPending; }
    void setDeletionAllowed(bool allowed) { m_deletionAllowed = allowed; }

private:
    bool m_deletionAllowed = true;
    bool m_deletionPending = false;
};
