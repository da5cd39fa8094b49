/*
 * Serves a study's series as list rows, reading every row live from the study and keeping no copy
 * of the series. Thumbnails are made on demand: data() hands out the placeholder and queues a
 * request with the context, whose thumbnailLoaded signal comes back as dataChanged and makes the
 * views ask again. setStudy() swaps the study inside a model reset and moves the signal
 * connections along with it. The study's own change signals arrive at refresh() or
 * onSeriesModified().
 */
#include "series/SeriesListModel.h"

#include "series/Series.h"
#include "series/Study.h"
#include "series/ThumbnailsLoadThreadContext.h"

SeriesListModel::SeriesListModel(QObject *parent)
    : QAbstractListModel(parent), m_context(std::make_unique<ThumbnailsLoadThreadContext>()),
      m_placeholder(96, 96, QImage::Format_ARGB32_Premultiplied)
{
    m_placeholder.fill(0xff000000u);
    // The signal is re-emitted without a role list, which tells views that any role of these rows
    // may have changed.
    connect(m_context.get(), &ThumbnailsLoadThreadContext::thumbnailLoaded, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) { emit dataChanged(topLeft, bottomRight); });
    connect(m_context.get(), &ThumbnailsLoadThreadContext::seriesInfoLoaded, this, &SeriesListModel::seriesInfoLoaded);
    connect(m_context.get(), &ThumbnailsLoadThreadContext::needDownloadThumbnail, this,
            &SeriesListModel::needDownloadThumbnail);
}

SeriesListModel::~SeriesListModel() = default;

void SeriesListModel::setStudy(const QSharedPointer<Study> &study)
{
    // The study changes between the begin and end calls, so views drop their old indexes first and
    // query the new study afterwards.
    beginResetModel();
    m_context->reset();
    // Without this a replaced study that lives on elsewhere would go on refreshing this model.
    if (m_study)
        disconnect(m_study.data(), nullptr, this, nullptr);
    m_study = study;
    endResetModel();
    // A null study is allowed: the model is then empty, and studyChanged is still emitted.
    if (m_study) {
        connect(m_study.data(), &Study::studyModifyed, this, &SeriesListModel::refresh);
        connect(m_study.data(), &Study::seriesModified, this, &SeriesListModel::onSeriesModified);
    }
    emit studyChanged();
}

int SeriesListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent must report zero rows.
    if (parent.isValid() || !m_study)
        return 0;
    return m_study->seriesCount();
}

QVariant SeriesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // This text is returned for every role, as is the one for a missing series below.
    if (!m_study)
        return QStringLiteral("study was not set");
    const QSharedPointer<Series> series = m_study->seriesAt(index.row());
    if (!series)
        return QStringLiteral("invalid series");
    switch (role) {
    case Qt::DisplayRole:
        return series->description();
    case Qt::DecorationRole: {
        const QImage thumbnail = series->thumbnail();
        if (!thumbnail.isNull())
            return thumbnail;
        // Asked again on each paint while the series has no thumbnail.
        requestThumbnail(index, series);
        return m_placeholder;
    }
    case Qt::ToolTipRole:
        return toolTip(*series);
    default:
        return QVariant();
    }
}

QString SeriesListModel::toolTip(const Series &constSeries) const
{
    // The formatted date and time are cached on first use, which writes to the series.
    Series &series = const_cast<Series &>(constSeries);
    // Values come from the files: escaped, so that markup in them shows as text.
    auto value = [](const QString &text) { return text.toHtmlEscaped(); };
    return QStringLiteral("<b>Mod: </b>") + value(series.modality()) + QStringLiteral("<br>")
           + QStringLiteral("<b>") + tr("Region: ") + QStringLiteral("</b>") + value(series.bodyPart())
           + QStringLiteral("<br>") + QStringLiteral("<b>") + tr("Date: ") + QStringLiteral("</b>")
           + value(series.formattedSeriesDate()) + QStringLiteral("<br>") + QStringLiteral("<b>") + tr("Time: ")
           + QStringLiteral("</b>") + value(series.formattedSeriesTime(true)) + QStringLiteral("<br>")
           + QStringLiteral("<b>Institution: </b>") + value(m_study->institutionName()) + QStringLiteral("<br>")
           + QStringLiteral("<b>") + tr("Description: ") + QStringLiteral("</b>") + value(series.description());
}

QVariant SeriesListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

void SeriesListModel::requestThumbnail(const QModelIndex &index, const QSharedPointer<Series> &series) const
{
    m_context->requestThumbnail(index, m_study, series);
}

void SeriesListModel::reloadThumbnail(const QSharedPointer<Series> &series)
{
    if (!m_study || !series)
        return;
    // The row is looked up by UID; a series that is not in this study gives a negative row and is
    // ignored.
    const int row = m_study->seriesIndex(series->uid());
    if (row < 0)
        return;
    m_context->forceThumbnail(index(row, 0), m_study, series);
}

void SeriesListModel::refresh()
{
    // Nothing needs updating between the two calls, because rows are read from the study at query
    // time.
    beginResetModel();
    endResetModel();
}

void SeriesListModel::beginRefreshModel()
{
    // Must be paired with endRefreshModel(); the study may be changed in between.
    beginResetModel();
}

void SeriesListModel::endRefreshModel()
{
    endResetModel();
}

void SeriesListModel::onSeriesModified(const QString &seriesUID)
{
    if (!m_study)
        return;
    const int row = m_study->seriesIndex(seriesUID);
    // The empty role list means that all roles are to be read again.
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, 0), {});
}
