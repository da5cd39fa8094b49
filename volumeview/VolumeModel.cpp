/*
 * Turns one stack of a series into an engine volume with cubic voxels and answers questions about
 * its size, position and values. The building constructor settles pixel format, rescale and
 * geometry first, checks the sample counts, and only then creates the engine volume and resamples
 * its z axis. The matrix and slice methods rely on the origin, orientation and rescale fixed
 * there. Without a volume the size queries give zeros. The static methods tie the class to the
 * cache, which deletes models through cacheDeleter.
 */
#include "volumeview/VolumeModel.h"

#include "engine/VolumeEngine.h"
#include "foundation/CacheManager.h"
#include "series/Series.h"
#include "volumeview/RenderDeviceManager.h"
#include "volumeview/SliceStack.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>

// 0 means that the type is not registered yet.
int VolumeModel::s_cacheTypeId = 0;

namespace {

constexpr int volumeGroup = 2;
constexpr int64_t maxWritePiece = 1073741824;

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

} // namespace

VolumeModel::VolumeModel() : m_mode(3)
{
    m_workerPool = workerPoolCreate(QThreadPool::globalInstance()->maxThreadCount());
    if (m_workerPool)
        workerPoolStart(m_workerPool);
    m_volume = volumeCreate();
    if (m_volume) {
        volumeSetValueOffset(m_volume, 1);
        volumeSetWorkerPool(m_volume, m_workerPool);
    }
}

// Each refusal is an early return that leaves m_volume null, though format, rescale or sizes may
// already be set by then. Callers have to test hasVolume() and not the other fields.
VolumeModel::VolumeModel(Series *series, int stack, int mode) : m_mode(mode)
{
    if (!series)
        return;
    const SeriesImageFormat format = series->imageFormat();
    if (!format.valid || format.samplesPerPixel != 1)
        return;
    if (format.bitsAllocated == 8)
        m_pixelFormat = format.pixelRepresentation == 0 ? FormatUInt8 : FormatInt8;
    else if (format.bitsAllocated == 16)
        m_pixelFormat = format.pixelRepresentation == 0 ? FormatUInt16 : FormatInt16;
    else
        return;

    // Needs m_pixelFormat, whose value range goes into the common rescale.
    computeRescale(series);
    m_sliceSize = QSize(format.width, format.height);
    // g is the pixel spacing within the slice and later also the z spacing of the resampled
    // volume.
    const double g = format.pixelSpacing > 0.0f ? double(format.pixelSpacing) : 1.0;

    const SliceStack slices(series, stack, mode);
    if (slices.count() < 2)
        return;

    double axes[9];
    // The axes are row, column and normal, three numbers each, and the bounds are measured along
    // them. The sum turns the lowest corner back into patient coordinates: row (0,1,0), column
    // (0,0,1), normal (1,0,0) and minimum (10,20,30) give origin (30,10,20).
    if (slices.orientation(axes) && slices.bounds(m_bounds)) {
        std::copy(axes, axes + 9, m_orientation);
        for (int i = 0; i < 3; ++i)
            m_origin[i] = m_bounds[0] * axes[i] + m_bounds[1] * axes[3 + i] + m_bounds[2] * axes[6 + i];
        // A hostile geometry (tiny spacing, frames far apart) would ask for counts that overflow
        // the int sizes and the byte size: such a stack gives no volume.
        if (!reslicedCounts(m_bounds[3] - m_bounds[0], m_bounds[4] - m_bounds[1], g, &m_reslicedSize))
            return;
    } else {
        // Without usable geometry the slice keeps its own pixel counts, with identity orientation
        // and zero origin. The call with spacing 1 returns the same counts, 512 staying 512, and
        // serves to apply the axis limit.
        m_reslicedSize = m_sliceSize;
        if (!reslicedCounts(m_sliceSize.width(), m_sliceSize.height(), 1.0, &m_reslicedSize))
            return;
    }

    const double h = slices.typicalSpacing();
    if (!std::isfinite(h) || h == 0.0)
        return;
    m_sliceSpacing = std::fabs(h);
    // A negative thickness is replaced by the slice spacing; zero is kept.
    m_sliceThickness = format.sliceThickness < 0.0f ? m_sliceSpacing : double(format.sliceThickness);
    // Checked before the engine is asked for anything, so an oversized z axis never reaches it.
    if (!resampledDepthFits(slices.count(), h, slices.extent(), g))
        return;

    m_volume = volumeCreate();
    if (!m_volume)
        return;
    volumeSetValueOffset(m_volume, 1);
    m_workerPool = workerPoolCreate(QThreadPool::globalInstance()->maxThreadCount());
    if (m_workerPool)
        workerPoolStart(m_workerPool);
    volumeSetWorkerPool(m_volume, m_workerPool);

    int status = 0;
    // Uneven gaps are passed one by one only for the whole stack; otherwise the slices are laid
    // out at the typical spacing.
    if (!slices.isRegular() && mode == SliceStack::WholeStack)
        status = volumeSetGeometryWithSliceGaps(m_volume, m_reslicedSize.width(), m_reslicedSize.height(),
                                                slices.count(), g, g, slices.gaps().constData());
    else
        status = volumeSetGeometry(m_volume, m_reslicedSize.width(), m_reslicedSize.height(), slices.count(),
                                   g, g, m_sliceSpacing);
    // Resampling z to g makes the voxels cubic. voxelSize and modelMatrix depend on this, as they
    // use the x spacing for all axes.
    if (status == 0)
        status = volumeSetSpacing(m_volume, AxisZ, g);
    const int n = status == 0 ? volumeGetSize(m_volume, AxisZ) : 0;
    if (status != 0 || n < 1 || n > maximumAxisCount) {
        // The pointer is cleared so that the destructor does not free the same volume again.
        volumeFree(m_volume);
        m_volume = nullptr;
        return;
    }
    // The resampled axis can be longer than the slices' extent, so the origin moves back along the
    // normal by half the excess. With n 201, g 0.5 and extent 98 the axis spans 100 mm and d is
    // -1.
    const double d = -((n - 1) * g - slices.extent()) / 2.0;
    for (int i = 0; i < 3; ++i)
        m_origin[i] += d * m_orientation[6 + i];

    int smallest = 0;
    int largest = 0;
    series->storedValueRange(smallest, largest);
    volumeSetValueRange(m_volume, smallest, largest);
    if (series->modality() == QLatin1String("CT"))
        m_unit = tr("HU");
}

VolumeModel::~VolumeModel()
{
    // The volume goes first because it was given the pool to work with.
    volumeFree(m_volume);
    workerPoolFree(m_workerPool);
}

// Collects the rescales of all stacks in the group, so the result does not depend on which stack
// the model is built from.
void VolumeModel::computeRescale(Series *series)
{
    QVector<QPair<double, double>> rescales;
    const int stacks = series->stackCount(volumeGroup);
    for (int i = 0; i < stacks; ++i) {
        // Each stack's own frames: a longer later stack may carry a wider rescale.
        const int frames = series->frameCount(volumeGroup, i);
        for (int j = 0; j < frames; ++j) {
            const DcmImageFrameInfo info = series->frameAt(volumeGroup, j, i, 0).frameInfo;
            rescales.append(qMakePair(double(info.rescaleSlope()), double(info.rescaleIntercept())));
        }
    }
    m_rescale = commonRescale(m_pixelFormat, rescales);
}

// The device budgets are set on each call, the type only once. Device 0 adds no memory entry but
// its pool still gets a deleter: three devices give two entries and three pools.
bool VolumeModel::initialize()
{
    CacheManager *cache = CacheManager::instance();
    if (!cache)
        return false;
    const int devices = RenderDeviceManager::deviceDisplayNames().size();
    QVector<uint64_t> memories;
    for (int i = 1; i < devices; ++i)
        memories.append(deviceGetMemory(i));
    cache->setupDevicePools(memories);
    if (s_cacheTypeId != 0)
        return true;
    const int type = cache->registerType(QStringLiteral("VolumeModel"));
    const int pools = std::max(devices, 1);
    for (int pool = 0; pool < pools; ++pool) {
        if (!cache->setDeleter(pool, type, &VolumeModel::cacheDeleter))
            return false;
    }
    // Set only after every pool took the deleter, so a failed call can be repeated.
    s_cacheTypeId = type;
    return true;
}

int VolumeModel::cacheTypeId() { return s_cacheTypeId; }

// The block has to be the address of a VolumeModel made with new, since a cast from void checks
// nothing.
void VolumeModel::cacheDeleter(void *block) { delete static_cast<VolumeModel *>(block); }

QVector3D VolumeModel::voxelSpacing() const
{
    if (!m_volume)
        return QVector3D();
    return QVector3D(float(volumeGetSpacing(m_volume, AxisX)), float(volumeGetSpacing(m_volume, AxisY)),
                     float(volumeGetSpacing(m_volume, AxisZ)));
}

double VolumeModel::voxelSize() const { return m_volume ? volumeGetSpacing(m_volume, AxisX) : 0.0; }

double VolumeModel::volumeExtent() const { return m_volume ? m_volume->extent : 0.0; }

int64_t VolumeModel::byteSize() const
{
    int x = 0, y = 0, z = 0;
    size(x, y, z);
    // Widened before multiplying: 1024 x 1024 x 1024 x 2 is 2147483648, one more than a 32-bit int
    // holds.
    return int64_t(x) * y * z * 2;
}

void VolumeModel::size(int &x, int &y, int &z) const
{
    x = y = z = 0;
    if (!m_volume)
        return;
    x = volumeGetSize(m_volume, AxisX);
    y = volumeGetSize(m_volume, AxisY);
    z = volumeGetSize(m_volume, AxisZ);
}

// Without a volume the upper corner is -1 on each axis, which makes the box empty.
void VolumeModel::fullBox(int *box) const
{
    int x = 0, y = 0, z = 0;
    size(x, y, z);
    box[0] = box[1] = box[2] = 0;
    box[3] = x - 1;
    box[4] = y - 1;
    box[5] = z - 1;
}

Matrix4x4d VolumeModel::orientationMatrix() const { return Matrix4x4d(orientationMatrix3()); }

// The axes are stored one after the other and become the columns of the matrix.
Matrix3x3d VolumeModel::orientationMatrix3() const
{
    Matrix3x3d m;
    for (int r = 0; r < 3; ++r) {
        m(r, 0) = m_orientation[r];
        m(r, 1) = m_orientation[3 + r];
        m(r, 2) = m_orientation[6 + r];
    }
    return m;
}

// Scales by the voxel size, turns into the patient axes, then adds the origin. With identity
// orientation, origin (10,20,-50) and size 0.5, voxel (4,0,2) lands at (12,20,-49).
Matrix4x4d VolumeModel::modelMatrix() const
{
    Matrix4x4d scaled = orientationMatrix();
    const double s = voxelSize();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            scaled(r, c) *= s;
    return translationMatrix(m_origin[0], m_origin[1], m_origin[2]) * scaled;
}

// Check the status before using matrix. Without a volume the voxel size is 0, so the matrix is
// singular.
int VolumeModel::inverseModelMatrix(Matrix4x4d &matrix) const
{
    matrix = modelMatrix();
    return matrixInvert(&matrix);
}

// Projects the frame's distance from the origin onto the row and column axes, in the frame's own
// pixels: 5 mm along the row at spacing 0.5 is a shift of 10. The part along the normal is
// ignored.
QTransform VolumeModel::frameOffset(const SliceStack &stack, int k) const
{
    const DcmImageFrameInfo info = stack.frame(k).frameInfo;
    const double *p = info.imagePosition();
    const double d[3] = {p[0] - m_origin[0], p[1] - m_origin[1], p[2] - m_origin[2]};
    const double s = info.effectivePixelSpacing();
    return QTransform::fromTranslate(dot3(d, m_orientation) / s, dot3(d, m_orientation + 3) / s);
}

// Reads as many values as m_sliceSize holds, so src must be at least that large; checkSliceSize
// tests for it. The result may point into buffer, which must then outlive its use.
const void *VolumeModel::rescaledSlice(const SliceStack &stack, int k, const void *src, QByteArray &buffer) const
{
    const DcmImageFrameInfo info = stack.frame(k).frameInfo;
    const RescaleSlopeIntercept frameRescale(info.rescaleSlope(), info.rescaleIntercept());
    return convertSlice(m_pixelFormat, frameRescale, m_rescale, src,
                        int64_t(m_sliceSize.width()) * m_sliceSize.height(), buffer);
}

bool VolumeModel::saveRaw(const QString &path) const
{
    if (!m_volume)
        return false;
    int x = 0, y = 0, z = 0;
    size(x, y, z);
    const int bytesPerValue = elementSize(m_pixelFormat);
    const int64_t total = int64_t(x) * y * z * bytesPerValue;
    if (bytesPerValue == 0 || total <= 0)
        return false;
    // The voxels are read before the file is opened, so an engine failure leaves an existing file
    // as it was. A later write failure leaves a partial file.
    std::unique_ptr<char[]> voxels(new (std::nothrow) char[size_t(total)]);
    if (!voxels || volumeReadVoxels(m_volume, voxels.get(), m_pixelFormat) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray header = rawHeader(x, y, z, m_pixelFormat, volumeGetMinValue(m_volume),
                                        volumeGetMaxValue(m_volume), m_rescale);
    if (file.write(header) != header.size())
        return false;
    // Writes at most 1 GiB at a time; a short write counts as failure.
    for (int64_t done = 0; done < total;) {
        const int64_t piece = std::min(total - done, maxWritePiece);
        if (file.write(voxels.get() + done, piece) != piece)
            return false;
        done += piece;
    }
    // A full disk shows only when the buffered tail is written out.
    if (!file.flush())
        return false;
    file.close();
    // Closing can fail too, so the error is read after it.
    return file.error() == QFileDevice::NoError;
}
