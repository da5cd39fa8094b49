#pragma once

#include "foundation/Matrix3x3d.h"
#include "foundation/Matrix4x4d.h"
#include "presets/RescaleSlopeIntercept.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QVector3D>
#include <QVector>

#include <cstdint>

class RenderConfig;
class Series;
class WindowLevel;
class SliceStack;
struct IndexedMesh;
struct MaskRegion;
struct MaskVolume;
struct Volume;
struct WorkerPool;

// One loaded volume: the geometry of one stack of a series, the common rescale of its stored
// values, its pixel format, and the engine Volume (with the WorkerPool its CPU work runs on)
// that it owns. Held as the block of a "VolumeModel" cache entry, which deletes it; the deleter
// may run on any thread, so a model touches nothing of the GUI thread when it dies.
class VolumeModel : public QObject {
    Q_OBJECT
public:
    // Pixel formats of the voxels.
    enum PixelFormat { FormatNone = 0, FormatInt8 = 101, FormatUInt8 = 102, FormatInt16 = 103, FormatUInt16 = 104 };
    // The largest sample count per axis of a model's volume.
    static constexpr int maximumAxisCount = 65535;

    // The empty model: a started pool, a volume with that pool and value offset 1, identity
    // orientation.
    VolumeModel();
    // Builds the geometry and an empty engine volume (no voxels yet); the volume stays null
    // when the series cannot be made into one.
    VolumeModel(Series *series, int stack, int mode);
    ~VolumeModel() override;

    // Cache budgets of the compute devices and the "VolumeModel" cache type; once at start-up.
    static bool initialize();
    static int cacheTypeId();
    static QString cacheNameSuffix(int mode);
    static void cacheDeleter(void *block);

    Volume *volume() const { return m_volume; }
    bool hasVolume() const { return m_volume != nullptr; }
    QSize sliceSize() const { return m_sliceSize; }
    QSize reslicedSize() const { return m_reslicedSize; }
    int pixelFormat() const { return m_pixelFormat; }
    RescaleSlopeIntercept rescale() const { return m_rescale; }
    double sliceSpacing() const { return m_sliceSpacing; }
    double sliceThickness() const { return m_sliceThickness; }
    QString unit() const { return m_unit; }
    int mode() const { return m_mode; }
    // Minimum x, y, z and maximum x, y, z in the row, column and normal frame (mm).
    const double *bounds() const { return m_bounds; }
    const double *origin() const { return m_origin; }

    QVector3D voxelSpacing() const;
    double voxelSize() const;
    double volumeExtent() const;
    // Bytes of the 16-bit stored values.
    int64_t byteSize() const;
    void size(int &x, int &y, int &z) const;
    // Inclusive voxel box x0, y0, z0, x1, y1, z1.
    void fullBox(int *box) const;
    MaskVolume *fullMask(int flags) const;
    Matrix4x4d orientationMatrix() const;
    Matrix3x3d orientationMatrix3() const;
    // Voxel indices to patient millimetres.
    Matrix4x4d modelMatrix() const;
    // The inverse of modelMatrix; the status of the inversion (0, or 7 when singular).
    int inverseModelMatrix(Matrix4x4d &matrix) const;
    // Places slice k of the stack into the resliced plane.
    QTransform frameOffset(const SliceStack &stack, int k) const;
    bool checkSliceSize(const QSize &size, QString &errorText) const;
    // The stored values of slice k in the model's rescale: src itself when the frame's rescale
    // is the model's, else the converted values in buffer.
    const void *rescaledSlice(const SliceStack &stack, int k, const void *src, QByteArray &buffer) const;
    // (width / slope, (centre - intercept) / slope).
    QPair<double, double> windowToStored(double width, double centre) const;
    static double maskVolumeMm3(const MaskVolume *mask, const QVector3D &spacing);
    // The same, the set voxels counted from the mask's run-length rows.
    static double maskVoxelVolume(const MaskVolume *mask, const QVector3D &spacing);
    // The voxels whose opacity under the preset and window exceeds the threshold, with the
    // region as mask 0: a mask of the whole volume (rows rounded up to whole 32-bit words) with
    // the flags; null when the engine fails.
    MaskVolume *visibleVoxelsMask(const MaskRegion *region, const RenderConfig &config,
                                  const WindowLevel &windowLevel, int flags, float threshold) const;
    // The closed shell around those voxels: their mask padded, its one-voxel gaps closed, and
    // meshed with the shell flags at the volume's origin with one voxel size for all axes;
    // precision 0 gives float positions, else double. Null when the engine or the meshing fails.
    IndexedMesh *visibleShellMesh(const MaskRegion *region, const RenderConfig &config, const WindowLevel &windowLevel,
                                  float threshold, int precision = 0, int shellFlags = 0) const;
    // Writes the raw dump: a 48-byte header, then the voxels in the model's format.
    bool saveRaw(const QString &path) const;

    static QString engineStatusText(int status);
    static bool pixelFormatRange(int format, int &smallest, int &largest);
    static int elementSize(int format);
    // The rescale that holds every frame's values: lowest and highest real values over the
    // frames' (slope, intercept) pairs, mapped onto the format's range.
    static RescaleSlopeIntercept commonRescale(int format, const QVector<QPair<double, double>> &frameRescales);
    // count values of src in frame rescale turned into stored values of the model rescale,
    // rounded half up and clamped to the format; src itself when nothing changes.
    static const void *convertSlice(int format, const RescaleSlopeIntercept &frameRescale,
                                    const RescaleSlopeIntercept &modelRescale, const void *src,
                                    int64_t count, QByteArray &buffer);
    // Sample counts across a slice of the given extents at the pixel spacing; false when either
    // count is not finite, below 1 or above maximumAxisCount.
    static bool reslicedCounts(double extentX, double extentY, double pixelSpacing, QSize *counts);
    // Whether a z axis of that many source slices over the extent, resampled to the pixel
    // spacing, keeps within maximumAxisCount.
    static bool resampledDepthFits(int slices, double sliceSpacing, double extent, double pixelSpacing);
    // The 48-byte header of the raw dump.
    static QByteArray rawHeader(int countX, int countY, int countZ, int format, int minimum, int maximum,
                                const RescaleSlopeIntercept &rescale);

signals:
    void modelChanged();

private:
    void computeRescale(Series *series);

    Volume *m_volume = nullptr;
    WorkerPool *m_workerPool = nullptr;
    QString m_unit;
    QSize m_sliceSize;
    QSize m_reslicedSize;
    double m_sliceSpacing = 0.0;
    double m_sliceThickness = 0.0;
    RescaleSlopeIntercept m_rescale;
    int m_pixelFormat = FormatNone;
    double m_origin[3] = {0.0, 0.0, 0.0};
    double m_orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double m_bounds[6] = {0, 0, 0, 0, 0, 0};
    int m_mode = 1;

    static int s_cacheTypeId;
};
