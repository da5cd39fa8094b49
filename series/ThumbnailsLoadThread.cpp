/*
 * Makes series thumbnails on a worker thread, one series after another. run() walks the batch and
 * hands each series to makeThumbnail(), which loads what it needs through DicomUtils, stores the
 * picture in the Series and reports by uid. The atomic stop flag ends a batch early; it is read
 * between series, so the one in progress is completed first.
 */
#include "series/ThumbnailsLoadThread.h"

#include "dicom/DicomObject.h"
#include "dicom/DicomUtils.h"
#include "series/DicomUtilsSeries.h"
#include "series/Series.h"

#include "resources/BuiltInResources.h"

#include <QImage>

namespace {

constexpr int sourceRemote = 3;

QImage blackThumbnail()
{
    QImage black(ThumbnailsLoadThread::thumbnailSize, ThumbnailsLoadThread::thumbnailSize,
                 QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size alone starts with uninitialised memory, so each pixel is set to
    // opaque black.
    black.fill(0xff000000u);
    return black;
}

} // namespace

ThumbnailsLoadThread::ThumbnailsLoadThread(const QList<QSharedPointer<Study>> &studies,
                                           const QList<QSharedPointer<Series>> &series)
    : m_studies(studies), m_series(series)
{
    // The pictures of the series browser are compiled-in resources.
    initBuiltInResources();
}

ThumbnailsLoadThread::~ThumbnailsLoadThread()
{
    // Deleted after finished as a rule; a running thread must never be destroyed.
    m_stop = true;
    wait();
}

bool ThumbnailsLoadThread::requestStop()
{
    m_stop = true;
    return true;
}

void ThumbnailsLoadThread::close()
{
    m_stop = true;
    wait();
    deleteLater();
}

void ThumbnailsLoadThread::run()
{
    for (const QSharedPointer<Series> &series : qAsConst(m_series)) {
        if (m_stop)
            break;
        if (series)
            makeThumbnail(*series);
    }
    emit threadFinished(this);
}

void ThumbnailsLoadThread::makeThumbnail(Series &series)
{
    SeriesImageRef ref = series.firstImageRef();
    DicomObject *object = series.imageObjectByUid(ref.uid);
    DicomObject *representative = series.representativeObject();
    // Such a series is not read at all: the flag bars the header read below and leads to a return
    // before the switch.
    const bool remoteOnly = series.sourceKind() == sourceRemote && !series.isStoredLocally();

    if (representative && !representative->isImageInfoLoaded() && !remoteOnly) {
        // One read gives the header and, when it is the thumbnail's object, its first frame.
        DicomUtils::loadObject(representative, &series, representative == object, false, nullptr, nullptr);
        emit seriesInfoLoaded(series.uid());
    }
    if (!series.thumbnail().isNull() && series.isThumbnailValid())
        return;
    // The header read can change which image comes first, so the reference is taken again and the
    // object looked up anew if it differs.
    const SeriesImageRef now = series.firstImageRef();
    if (now != ref) {
        ref = now;
        object = series.imageObjectByUid(ref.uid);
    }
    if (!object)
        object = series.objectAt(0);
    if (!object)
        return;
    if (remoteOnly) {
        series.setThumbnail(blackThumbnail());
        return;
    }
    switch (object->objectKind()) {
    case DicomObjectWaveform:
        series.setThumbnail(QImage(QStringLiteral(":/StudyListViewerModule/images/ecg-96")));
        break;
    case DicomObjectImage: {
        if (object != representative)
            DicomUtils::loadObject(object, &series, true, false, nullptr, nullptr);
        const bool made = series.createThumbnail(ref, thumbnailSize, thumbnailSize);
        if (!made)
            series.setThumbnail(blackThumbnail());
        // A failed attempt leaves a black picture marked invalid: requestThumbnail() then skips
        // the series because a picture exists, while forceThumbnail() gets past the validity test
        // above and tries again.
        series.setThumbnailValid(made);
        break;
    }
    default:
        series.setThumbnail(blackThumbnail());
        series.setThumbnailValid(true);
        break;
    }
    emit thumbnailLoaded(series.uid());
}
