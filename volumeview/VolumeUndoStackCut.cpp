// The polygon cut of the mask history.
#include "volumeview/VolumeUndoStack.h"

#include "engine/VolumeEngine.h"

bool VolumeUndoStack::cutByPolygon(RenderScene *scene, const QVector<QPointF> &polygon, int &status,
                                   bool keepEmpty, bool outside, int maskId)
{
    status = 0;
    Volume *volume = this->volume();
    // Fewer than three corners enclose no area. status is still 0 here, so a false return does not
    // by itself mean that the engine reported an error.
    if (!volume || polygon.size() <= 2)
        return false;
    QVector<double> points;
    points.reserve(polygon.size() * 2);
    for (const QPointF &p : polygon)
        points << p.x() << p.y();
    MaskRegion *region = nullptr;
    // The count is in corners, not doubles: a triangle passes six doubles and the count 3.
    status = sceneCutMaskByPolygon(scene, volume, maskId, points.constData(), polygon.size(), &region,
                                   outside ? 3 : 2);
    const Region wrapped = wrapRegion(region);
    // With keepEmpty the step is recorded and true returned even when status is non-zero or no
    // region came back, so such callers must read status.
    if (!keepEmpty && (status != 0 || !region))
        return false;
    record(wrapped);
    return true;
}
