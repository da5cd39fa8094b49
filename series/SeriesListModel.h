/*
 * Declares a list model that holds a shared reference to one study and owns the context that
 * produces its thumbnails. Views read through data(), while slots and signals carry changes of the
 * study and results of the context.
 */
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QSharedPointer>

#include <memory>

class Series;
class Study;
class ThumbnailsLoadThreadContext;

// The series of one study as a one-column list: description, thumbnail (an opaque black
// placeholder until the background worker has made it) and a tool tip of the attributes.
class SeriesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SeriesListModel(QObject *parent = nullptr);
    // Defined in the source file, where the context is a complete type, as the unique_ptr needs
    // for deleting it.
    ~SeriesListModel() override;

    void setStudy(const QSharedPointer<Study> &study);
    QSharedPointer<Study> study() const { return m_study; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Const because data() calls it; the index must belong to this model, not to a proxy.
    void requestThumbnail(const QModelIndex &index, const QSharedPointer<Series> &series) const;
    void reloadThumbnail(const QSharedPointer<Series> &series);
    ThumbnailsLoadThreadContext *context() const { return m_context.get(); }
    QImage placeholder() const { return m_placeholder; }

public slots:
    void refresh();
    void beginRefreshModel();
    void endRefreshModel();
    void onSeriesModified(const QString &seriesUID);

signals:
    void studyChanged();
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);
    void seriesInfoLoaded(QModelIndex index);

private:
    QString toolTip(const Series &series) const;

    QSharedPointer<Study> m_study;
    // Declared after m_study, so it is destroyed before the model lets go of the study.
    std::unique_ptr<ThumbnailsLoadThreadContext> m_context;
    QImage m_placeholder;
};
