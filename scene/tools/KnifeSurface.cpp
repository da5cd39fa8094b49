/*
 * Keeps a bendable rectangular grid of vertices on a cutting plane, edits it with the pointer,
 * draws it and hands it out as a mesh. build measures the models in plane coordinates and calls
 * rebuild, which generates vertices, triangles and lines; dragCorner calls rebuild again with a
 * trimmed rectangle. hitCorner and hitBrush decide what lies under the pointer and must run before
 * dragCorner and deform, which act on the corner or brush they stored. Bending moves vertices only
 * along the plane normal, so their plane coordinates stay valid and rebuild can carry the bending
 * over as one height per vertex.
 */
#include "scene/tools/Knife.h"

#include "foundation/Camera.h"
#include "foundation/ModelTransform.h"
#include "foundation/SharedConstants.h"
#include "foundation/UndoStep.h"
#include "gl/GLSLMaterial.h"
#include "gl/GLSLShaderLoader.h"
#include "gl/GLSLShapes.h"
#include "gl/GLSLState.h"
#include "mesh/SceneGeometry.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Upper bound of the cell size in scene units; build shrinks the cells so that a whole number of
// them fits.
constexpr float nominalCell = 4;
// Scene units added on each side of the models' extent, unlike cornerRadius, which is in device
// pixels of the view.
constexpr float margin = 10;
constexpr float cornerRadius = 10;
// m_limits and both palettes hold this many entries, and drawGrid passes the same count to the
// shader.
constexpr int paletteSize = 10;
// The GL attributes read 8 floats a vertex.
static_assert(sizeof(Knife::SurfaceVertex) == 32, "a sheet vertex is 8 floats");
constexpr int vertexStride = int(sizeof(Knife::SurfaceVertex));

// Access by axis index, 0 for u and otherwise v, lets rebuild and dragCorner treat both axes in
// one loop.
float component(const QVector2D &v, int k)
{
    return k == 0 ? v.x() : v.y();
}

void setComponent(QVector2D &v, int k, float value)
{
    if (k == 0)
        v.setX(value);
    else
        v.setY(value);
}

// Plane coordinates of a point in the frame (o, a1, a2).
QVector2D planeCoordinates(const QVector3D &p, const QVector3D &o, const QVector3D &a1, const QVector3D &a2)
{
    return QVector2D(QVector3D::dotProduct(a1, p - o), QVector3D::dotProduct(a2, p - o));
}

// The mix of two colours in 0..255 as a 0..1 vector: d a + (1 - d) b.
QVector4D rampEntry(float d, const QColor &a, const QColor &b)
{
    // Rounding to whole colour steps happens before the conversion to 0..1, so each channel is a
    // multiple of 1/255.
    const QColor mixed(int(std::lround(d * a.red() + (1 - d) * b.red())),
                       int(std::lround(d * a.green() + (1 - d) * b.green())),
                       int(std::lround(d * a.blue() + (1 - d) * b.blue())),
                       int(std::lround(d * a.alpha() + (1 - d) * b.alpha())));
    return GLSL::colorToVector(mixed);
}

// The shader squares the distance to the brush centre: a centre parked at -FLT_MAX would
// overflow there. Far enough for every sheet and safe to square.
QVector2D shaderCentre(const QVector2D &centre)
{
    // Squared this gives 1e36, and the sum over two axes 2e36, still below the float maximum of
    // about 3.4e38.
    constexpr float far = 1e18f;
    return QVector2D(std::clamp(centre.x(), -far, far), std::clamp(centre.y(), -far, far));
}

} // namespace

// Leaves the normal and the plane coordinates alone, so whoever moves vertices has to recompute
// the normals afterwards, as deform and restoreUndo do.
void Knife::SurfaceVertex::setPoint(const QVector3D &p)
{
    position[0] = p.x();
    position[1] = p.y();
    position[2] = p.z();
}

Knife::Surface::Surface(Scene *scene) : m_scene(scene)
{
    GLSLResult result;
    m_program = GLSL::loadProgram(QStringLiteral(":/resources/shaders/additional/vert_surface.txt"),
                                  QStringLiteral(":/resources/shaders/additional/frag_surface.txt"), &result);
    // Without a program only the grid drawing is skipped; hit tests, bending, handles and the
    // cutter do not use it.
    if (!m_program)
        qCritical("Scalpel sheet: %s", qPrintable(result.message));
    // The highlight: orange at the brush centre fading into a dark, nearly transparent blue.
    for (int i = 0; i < paletteSize; ++i) {
        // The weight of orange grows exponentially with the index: entry 9 gets exp(0) = 1, pure
        // orange, while entry 0 gets exp(-3), about 0.05, so its alpha is 0.05 * 255, rounded to
        // 13. The matching limits run evenly from 0 to 1.
        const float d = std::exp(float(i - (paletteSize - 1)) / 3.0f);
        m_limits.append(float(i) / float(paletteSize - 1));
        m_facePalette.append(rampEntry(d, QColor(255, 128, 0, 255), QColor(0, 0, 150, 0)));
        m_linePalette.append(rampEntry(d, QColor(212, 106, 0, 255), QColor(0, 0, 125, 0)));
    }
}

Knife::Surface::~Surface()
{
    // Deleting the program releases a GL object, which needs a current context, and a destructor
    // can't count on its caller having made one current.
    GLSL::makeCurrent();
    delete m_program;
    GLSL::doneCurrent();
}

void Knife::Surface::setRadius(float radius)
{
    m_radius = radius;
    m_scene->setDirty();
}

// Requests no redraw itself; hitBrush and restoreUndo mark the scene dirty after calling it.
void Knife::Surface::hideBrush()
{
    m_brushVisible = false;
    m_brushCentre = QVector2D(-FLT_MAX, -FLT_MAX);
}

// A Gaussian with the radius as standard deviation: 1 at the centre, about 0.61 at one radius,
// 0.14 at two and 0.011 at three. It has no cut-off, so deform applies it to the whole sheet.
float Knife::Surface::bendWeight(float squaredDistance) const
{
    return std::exp(-squaredDistance / (2 * m_radius * m_radius));
}

// Needs a non-empty grid, which hitCorner and draw check first. With 14 by 9 vertices the corners
// 0 to 3 are the indices 0, 13, 125 and 112.
int Knife::Surface::cornerVertex(int corner) const
{
    const int nx = m_gridSize.x(), ny = m_gridSize.y();
    switch (corner) {
    case 0:
        return 0;
    case 1:
        return nx - 1;
    case 2:
        return nx * ny - 1;
    case 3:
        return (ny - 1) * nx;
    default:
        return -1;
    }
}

// The plane, limits and cell size keep their old values; they mean nothing while there are no
// vertices, and build sets them anew.
void Knife::Surface::clear()
{
    m_lines.clear();
    m_vertices.clear();
    m_triangles.clear();
    m_gridSize = QPoint(0, 0);
    hideBrush();
    m_modelId = -1;
    m_hoveredCorner = -1;
}

void Knife::Surface::build(const QVector4D &plane, int modelId)
{
    // A fresh sheet: nothing of an earlier one is carried over.
    m_vertices.clear();
    m_gridSize = QPoint(0, 0);
    m_modelId = modelId;
    m_plane = plane;
    QVector3D o, a1, a2;
    planeFrame(plane, &o, &a1, &a2);
    QVector2D lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    QVector<QVector3D> positions;
    // Reading the positions back from the GPU needs the context current for the whole loop.
    GLSL::makeCurrent();
    for (int index = 0; index < m_scene->count(); ++index) {
        const MeshGeometry *geometry = m_scene->model(index)->geometry();
        if (!geometry || !geometry->glMesh())
            continue;
        geometry->glMesh()->readPositions(positions);
        // Mesh positions are in the model's own coordinates; its matrix brings them into scene
        // space, where the plane is given.
        const QMatrix4x4 matrix = m_scene->modelMatrix(index);
        for (const QVector3D &p : qAsConst(positions)) {
            const QVector2D uv = planeCoordinates(matrix.map(p), o, a1, a2);
            lo = QVector2D(std::min(lo.x(), uv.x()), std::min(lo.y(), uv.y()));
            hi = QVector2D(std::max(hi.x(), uv.x()), std::max(hi.y(), uv.y()));
        }
    }
    GLSL::doneCurrent();
    // Without any vertex the sheet stands around the plane's origin.
    if (lo.x() > hi.x())
        lo = hi = QVector2D(0, 0);
    lo -= QVector2D(margin, margin);
    hi += QVector2D(margin, margin);
    const QVector2D extent = hi - lo;
    // The margins make the extent at least 20, so there are at least 5 cells and the division
    // below can't be by zero. An extent of 50 gives ceil(12.5) = 13 cells of about 3.85.
    const QVector2D cells(float(std::ceil(extent.x() / nominalCell)), float(std::ceil(extent.y() / nominalCell)));
    m_cellSize = extent / cells;
    m_offset = QVector2D(0, 0);
    // dragCorner clamps the dragged sides to this first rectangle, so a trimmed sheet can be
    // pulled out again up to here.
    m_lowerLimit = lo;
    m_upperLimit = hi;
    // Set before the call because rebuild takes a minimum that differs from m_minimum as a moved
    // minimum side.
    m_minimum = lo;
    rebuild(plane, extent, m_cellSize, lo, QVector2D(0, 0));
}

void Knife::Surface::rebuild(const QVector4D &plane, QVector2D extent, const QVector2D &cell, QVector2D minimum,
                             QVector2D offset)
{
    // Narrower than three cells the sheet is held at three; a moved minimum side gives way, so
    // that the maximum side stays where it was.
    for (int k = 0; k < 2; ++k) {
        // The extent may even be negative when a corner is dragged past the opposite one. With
        // cells of 4, a minimum moved to 10 and the maximum at 15, the extent 5 becomes 12 and the
        // minimum 10 + 5 - 12 = 3, which keeps the maximum at 15.
        const float e = component(extent, k), c = component(cell, k);
        if (e < 3 * c) {
            if (component(minimum, k) != component(m_minimum, k))
                setComponent(minimum, k, component(minimum, k) + e - 3 * c);
            setComponent(extent, k, 3 * c);
            setComponent(offset, k, 0);
        }
    }
    QVector3D o, a1, a2;
    planeFrame(plane, &o, &a1, &a2);
    const QVector3D n = plane.toVector3D();
    // Whole cells after the partial first one, plus one for that partial cell if there is one,
    // plus one because lines outnumber cells by one. Extent 50, cell 4 and offset 2 give 12 + 1 +
    // 1 = 14 lines. The tolerance matters because build's extent divided by its cell should be
    // whole but may round slightly above, which would add a sliver cell.
    const int nx = ceilWithTolerance((extent.x() - offset.x()) / cell.x()) + (offset.x() > 0 ? 1 : 0) + 1;
    const int ny = ceilWithTolerance((extent.y() - offset.y()) / cell.y()) + (offset.y() > 0 ? 1 : 0) + 1;

    // The old vertices and grid size are kept until the bending has been copied over; the copy
    // shares its data until m_vertices is changed.
    const QVector<SurfaceVertex> old = m_vertices;
    const QPoint oldSize = m_gridSize;
    m_lines.clear();
    m_triangles.clear();
    m_vertices.clear();
    m_vertices.resize(nx * ny);

    // Grid line coordinates along one axis: a partial first cell of the offset's width, whole
    // cells, and the last line on the maximum side.
    const auto lineAt = [](int i, int count, float lo, float e, float c, float b) {
        // The last line sits exactly on the maximum, so the last cell may be narrower: extent 50
        // with cell 4 and no offset ends with lines at 48 and 50.
        if (i == count - 1)
            return lo + e;
        // With an offset of 2 and cells of 4 the lines lie at 0, 2, 6, 10 and so on from the
        // minimum.
        if (b > 0)
            return lo + (i >= 1 ? b : 0) + c * float(std::max(i - 1, 0));
        return lo + c * float(i);
    };
    QVector<float> us(nx), vs(ny);
    for (int i = 0; i < nx; ++i)
        us[i] = lineAt(i, nx, minimum.x(), extent.x(), cell.x(), offset.x());
    for (int j = 0; j < ny; ++j)
        vs[j] = lineAt(j, ny, minimum.y(), extent.y(), cell.y(), offset.y());
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            SurfaceVertex &v = m_vertices[i + j * nx];
            const QVector3D p = o + a1 * us[i] + a2 * vs[j];
            v.setPoint(p);
            v.normal[0] = v.normal[1] = v.normal[2] = 0;
            // These coordinates are fixed here for the life of the grid. Bending along the normal
            // doesn't change them, so brush distances are measured in the flat plane however far
            // the sheet is bent.
            const QVector2D uv = planeCoordinates(p, o, a1, a2);
            v.project[0] = uv.x();
            v.project[1] = uv.y();
        }
    const auto vertex = [nx](int i, int j) { return uint(i + j * nx); };
    m_triangles.resize(6 * (nx - 1) * (ny - 1));
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            // Two triangles per cell share the diagonal from (i, j) to (i + 1, j + 1), and both
            // run counterclockwise in (u, v), so the whole sheet has one consistent orientation.
            uint *t = m_triangles.data() + 6 * (j * (nx - 1) + i);
            t[0] = vertex(i, j);
            t[1] = vertex(i + 1, j + 1);
            t[2] = vertex(i, j + 1);
            t[3] = vertex(i, j);
            t[4] = vertex(i + 1, j);
            t[5] = vertex(i + 1, j + 1);
        }
    // The line list holds all row segments, then the columns, then the cell diagonals, each block
    // starting where the last ends. A grid of 4 by 3 vertices has 9 + 8 + 6 = 23 segments, so 46
    // indices.
    const int rows = (nx - 1) * ny, columns = (ny - 1) * nx, diagonals = (nx - 1) * (ny - 1);
    m_lines.resize(2 * (rows + columns + diagonals));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int s = j * (nx - 1) + i;
            m_lines[2 * s] = vertex(i, j);
            m_lines[2 * s + 1] = vertex(i + 1, j);
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int s = rows + j * nx + i;
            m_lines[2 * s] = vertex(i, j);
            m_lines[2 * s + 1] = vertex(i, j + 1);
        }
    for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const int s = rows + columns + j * (nx - 1) + i;
            m_lines[2 * s] = vertex(i, j);
            m_lines[2 * s + 1] = vertex(i + 1, j + 1);
        }

    // The bending moves with the grid: a trimmed minimum side drops the first columns or rows.
    const QPoint shift(minimum.x() != m_minimum.x() ? nx - oldSize.x() : 0,
                       minimum.y() != m_minimum.y() ? ny - oldSize.y() : 0);
    if (!old.isEmpty()) {
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int oi = i - shift.x(), oj = j - shift.y();
                // Vertices without an old counterpart, where the sheet has grown, stay flat.
                if (oi < 0 || oj < 0 || oi >= oldSize.x() || oj >= oldSize.y())
                    continue;
                // The signed height above the plane is all the bending there is, since deform
                // moves along the normal only. It is measured against the new plane, so a sheet
                // with vertices has to be rebuilt on the plane it already has.
                const float h = QVector3D::dotProduct(n, old.at(oi + oj * oldSize.x()).point() - o);
                SurfaceVertex &v = m_vertices[i + j * nx];
                v.setPoint(v.point() + n * h);
            }
    }

    // The members are written only now: the shift above compares with the old m_minimum, and
    // dragCorner passes m_plane and m_cellSize themselves as arguments.
    m_plane = plane;
    m_gridSize = QPoint(nx, ny);
    m_minimum = minimum;
    m_maximum = minimum + extent;
    m_offset = offset;
    m_cellSize = cell;
    // Normals come last because they depend on the bent positions and the new triangles. 0 and 12
    // are the byte offsets of position and normal in a vertex.
    computeVertexNormals(m_vertices.data(), vertexStride, 0, 12, m_vertices.size(), m_triangles.constData(),
                         m_triangles.size());
}

void Knife::Surface::sceneRay(const QVector2D &screen, QVector3D *origin, QVector3D *direction) const
{
    QVector3D o, d;
    m_scene->camera().unprojectRay(screen, o, d);
    // The camera's ray is in world space, after the scene transform, so its inverse leads back. A
    // scaling transform changes the direction's length, so callers can't rely on a unit vector.
    const QMatrix4x4 toScene = m_scene->transform().matrix().inverted();
    *origin = toScene.map(o);
    *direction = toScene.mapVector(d);
}

bool Knife::Surface::hitCorner(const QVector2D &screen)
{
    const int before = m_hoveredCorner;
    m_hoveredCorner = -1;
    if (!m_vertices.isEmpty()) {
        // Sheet vertices are in scene space and need the scene transform before the camera can
        // project them.
        const QMatrix4x4 &world = m_scene->transform().matrix();
        float best = 0;
        int nearest = -1;
        for (int corner = 0; corner < 4; ++corner) {
            QVector2D projected;
            // A corner the camera can't project is no candidate.
            if (!m_scene->camera().projectPoint(world.map(m_vertices.at(cornerVertex(corner)).point()), projected))
                continue;
            const float d = projected.distanceToPoint(screen);
            if (nearest < 0 || d < best) {
                nearest = corner;
                best = d;
            }
        }
        if (nearest >= 0 && best <= cornerRadius)
            m_hoveredCorner = nearest;
    }
    // A hovered corner and a visible brush exclude each other: this switches the brush off, which
    // makes deform refuse, and a hit in hitBrush resets the corner. The centre is parked far off
    // the sheet at about 4.3e9.
    if (m_hoveredCorner >= 0) {
        m_brushVisible = false;
        const float far = std::pow(FLT_MAX, 0.25f);
        m_brushCentre = QVector2D(far, -far);
    }
    if (m_hoveredCorner != before)
        m_scene->setDirty();
    return m_hoveredCorner >= 0;
}

bool Knife::Surface::hitBrush(const QVector2D &screen)
{
    QVector3D origin, direction;
    sceneRay(screen, &origin, &direction);
    direction.normalize();
    bool found = false;
    float best = 0;
    QVector3D bestHit;
    int bestTriangle = -1;
    // A bent sheet can cross the ray several times, so every triangle is tested and the nearest
    // hit wins.
    for (int t = 0; t + 2 < m_triangles.size(); t += 3) {
        QVector3D hit;
        if (!intersectRayTriangle(origin, direction, m_vertices.at(int(m_triangles[t])).point(),
                                  m_vertices.at(int(m_triangles[t + 1])).point(),
                                  m_vertices.at(int(m_triangles[t + 2])).point(), true, &hit))
            continue;
        const float d = (hit - origin).length();
        if (!found || d < best) {
            found = true;
            best = d;
            bestHit = hit;
            bestTriangle = t;
        }
    }
    if (!found) {
        if (m_brushVisible) {
            hideBrush();
            m_scene->setDirty();
        }
        return false;
    }
    const SurfaceVertex &a = m_vertices.at(int(m_triangles[bestTriangle]));
    const SurfaceVertex &b = m_vertices.at(int(m_triangles[bestTriangle + 1]));
    const SurfaceVertex &c = m_vertices.at(int(m_triangles[bestTriangle + 2]));
    // The hit is written as a + wb e + wc f, and the dot products with e and f give two equations
    // for the weights. For perpendicular edges of length 4 and a hit 1 along e and 2 along f, wb =
    // 4 * 16 / 256 = 0.25, wc = 8 * 16 / 256 = 0.5 and wa = 0.25.
    const QVector3D e = b.point() - a.point(), f = c.point() - a.point(), d = bestHit - a.point();
    const float ee = QVector3D::dotProduct(e, e), ff = QVector3D::dotProduct(f, f), ef = QVector3D::dotProduct(e, f);
    const float de = QVector3D::dotProduct(d, e), df = QVector3D::dotProduct(d, f);
    const float denominator = ff * ee - ef * ef;
    float wc = 0, wb = 0;
    // A degenerate triangle leaves both weights at 0, so the centre falls on its first vertex.
    if (denominator != 0) {
        wc = (df * ee - de * ef) / denominator;
        wb = (de * ff - df * ef) / denominator;
    }
    const float wa = 1 - wb - wc;
    const auto uv = [](const SurfaceVertex &v) { return QVector2D(v.project[0], v.project[1]); };
    // The same weights mix the corners' plane coordinates, which gives the brush centre in the
    // units that deform and the shader measure in.
    m_brushCentre = uv(a) * wa + uv(b) * wb + uv(c) * wc;
    m_brushPoint = bestHit;
    m_brushVisible = true;
    m_hoveredCorner = -1;
    m_scene->setDirty();
    return true;
}

bool Knife::Surface::deform(const QVector2D &screen)
{
    if (!m_brushVisible)
        return false;
    QVector3D origin, direction;
    sceneRay(screen, &origin, &direction);
    const QVector3D n = m_plane.toVector3D();
    QVector3D p, onRay;
    // The brush point slides on the normal line through it to the place nearest the view ray, so
    // the pointer may leave the sheet during a drag.
    closestPointsOfLines(m_brushPoint, n, origin, direction, &p, &onRay);
    const QVector3D delta = p - m_brushPoint;
    // Storing the new point makes each call add only the movement since the last one. The centre
    // needs no update, as its plane coordinates don't change.
    m_brushPoint = p;
    for (SurfaceVertex &v : m_vertices) {
        const float du = m_brushCentre.x() - v.project[0], dv = m_brushCentre.y() - v.project[1];
        v.setPoint(v.point() + delta * bendWeight(du * du + dv * dv));
    }
    computeVertexNormals(m_vertices.data(), vertexStride, 0, 12, m_vertices.size(), m_triangles.constData(),
                         m_triangles.size());
    m_scene->setDirty();
    return true;
}

bool Knife::Surface::dragCorner(const QVector2D &screen)
{
    if (m_hoveredCorner < 0)
        return false;
    QVector3D origin, direction;
    sceneRay(screen, &origin, &direction);
    QVector3D hit;
    // The pointer is followed on the flat plane, not on the bent sheet; without an intersection
    // the sheet stays as it is.
    if (!intersectLinePlane(origin, direction, m_plane, true, &hit))
        return false;
    QVector3D o, a1, a2;
    planeFrame(m_plane, &o, &a1, &a2);
    const QVector2D h = planeCoordinates(hit, o, a1, a2);
    QVector2D lo = m_minimum, hi = m_maximum, offset = m_offset;
    for (int k = 0; k < 2; ++k) {
        // Each corner moves one side per axis, and the opposite corner's sides stay: corner 1, for
        // example, moves the maximum u and the minimum v.
        const bool maximumSide = k == 0 ? (m_hoveredCorner == 1 || m_hoveredCorner == 2)
                                        : (m_hoveredCorner == 2 || m_hoveredCorner == 3);
        if (maximumSide) {
            setComponent(hi, k, std::min(component(m_upperLimit, k), component(h, k)));
        } else {
            const float newMinimum = std::max(component(m_lowerLimit, k), component(h, k));
            const float c = component(m_cellSize, k);
            // The inner grid lines stay where they were: the first cell takes up the difference.
            float b = std::fmod(component(m_minimum, k) - newMinimum + component(m_offset, k), c);
            // fmod keeps the sign of its first argument, which is negative when the side moves
            // inwards. From minimum 0 to 5 with cell 4 it gives -1, so the offset becomes 3 and
            // the next line lies at 8 as before.
            if (b < 0)
                b += c;
            setComponent(lo, k, newMinimum);
            setComponent(offset, k, b);
        }
    }
    rebuild(m_plane, hi - lo, m_cellSize, lo, offset);
    m_scene->setDirty();
    return true;
}

GLMesh *Knife::Surface::cutter(const QMatrix4x4 &matrix) const
{
    // The vertex order is kept, so the sheet's own triangle indices fit the mapped positions.
    QVector<QVector3D> positions;
    positions.reserve(m_vertices.size());
    for (const SurfaceVertex &v : m_vertices)
        positions.append(matrix.map(v.point()));
    auto *mesh = new GLMesh;
    mesh->setPositions(positions.constData(), positions.size(), int(sizeof(QVector3D)), 0, m_triangles.constData(),
                       m_triangles.size(), false);
    return mesh;
}

void Knife::Surface::draw()
{
    // The handles are drawn in two passes, solid in the opaque one and translucent in overlay
    // layer 0; the grid appears in the opaque pass only.
    const bool opaque = GLSL::passKind() == GLSLOpaquePass;
    if (opaque && m_program && !m_triangles.isEmpty())
        drawGrid();
    if ((opaque || GLSL::isOverlayLayer(0)) && !m_vertices.isEmpty())
        drawHandles();
}

void Knife::Surface::drawGrid()
{
    GLSLMaterial material = GLSL::materialLit;
    material.diffuse = QColor(255, 255, 255, 255);
    material.emission = QColor(0, 0, 0, 0);
    material.specular = QColor(0, 0, 0, 255);
    material.shininess = 50;
    material.culling = 2;
    material.lighting = true;
    material.programs[GLSLSingleStep] = m_program;
    const auto draw = [&](const QVector<QVector4D> &palette, GLenum mode, const QVector<uint> &indices,
                          const GLSLMaterial &style) {
        // Uniforms go to the bound program, so binding comes first.
        m_program->bind();
        m_program->setUniformValue("uniProjectCurrent", shaderCentre(m_brushCentre));
        // Three radii cover the visible part of the bending, as bendWeight has dropped to about
        // 0.011 there.
        m_program->setUniformValue("uniProjectRadius", 3 * m_radius);
        m_program->setUniformValue("uniProjectCount", paletteSize);
        m_program->setUniformValueArray("uniProjectPalette", palette.constData(), palette.size());
        m_program->setUniformValueArray("uniProjectLimits", m_limits.constData(), m_limits.size(), 1);
        // The attributes point straight into m_vertices at byte offsets 0, 12 and 24, so the
        // vector must not change before the draw call; they are cleared right after it.
        const char *base = reinterpret_cast<const char *>(m_vertices.constData());
        GLSL::setAttribute(QStringLiteral("atrVertex"), 3, GL_FLOAT, false, vertexStride, base);
        GLSL::setAttribute(QStringLiteral("atrNormal"), 3, GL_FLOAT, false, vertexStride, base + 12);
        GLSL::setAttribute(QStringLiteral("atrProject"), 2, GL_FLOAT, false, vertexStride, base + 24);
        GLSL::drawElements(mode, indices.size(), GL_UNSIGNED_INT, indices.constData(), style);
        GLSL::clearAttributes();
    };
    draw(m_facePalette, GL_TRIANGLES, m_triangles, material);
    GLSLMaterial lines = material;
    // The lines lie exactly in the triangles, so a small depth difference keeps the two from
    // competing for the same pixels.
    lines.addedDepth -= 1e-5f;
    draw(m_linePalette, GL_LINES, m_lines, lines);
}

void Knife::Surface::drawHandles()
{
    const int alpha = GLSL::passKind() == GLSLOpaquePass ? 255 : 100;
    GLSLMaterial material = GLSL::material3D;
    // The corners stand beyond the models, where the clipping box would hide the handles.
    material.ignoreClipPlanes = true;
    for (int corner = 0; corner < 4; ++corner) {
        QColor color = corner == m_hoveredCorner ? redColor : greenColor;
        color.setAlpha(alpha);
        material.diffuse = color;
        GLSL::drawPointMaterial(m_vertices.at(cornerVertex(corner)).point(), material, 7);
    }
}

// Other kinds leave the step untouched, so it can be offered to the tool's other parts.
void Knife::Surface::saveUndo(int kind, UndoStep *step) const
{
    if (!step)
        return;
    if (kind == UndoStep::KnifeVertices) {
        // Positions alone suffice for a bending step, because the grid stays the same and
        // restoreUndo recomputes the normals.
        auto *data = new UndoVertices;
        data->positions.reserve(m_vertices.size());
        for (const SurfaceVertex &v : m_vertices)
            data->positions.append(v.point());
        step->setKind(kind);
        step->setData(data);
    } else if (kind == UndoStep::KnifeExists) {
        auto *data = new UndoExists;
        // An empty sheet is recorded too; restoring that record takes the sheet away again. The
        // vectors share their data with the sheet until one side changes.
        data->lines = m_lines;
        data->vertices = m_vertices;
        data->triangles = m_triangles;
        data->gridSize = m_gridSize;
        data->plane = m_plane;
        data->cellSize = m_cellSize;
        data->minimum = m_minimum;
        data->maximum = m_maximum;
        data->lowerLimit = m_lowerLimit;
        data->upperLimit = m_upperLimit;
        data->offset = m_offset;
        data->modelId = m_modelId;
        step->setKind(kind);
        step->setData(data);
    }
}

// The result tells whether the kind belongs to the sheet, not whether the data could be applied.
bool Knife::Surface::restoreUndo(UndoStep *step)
{
    if (!step)
        return false;
    if (step->kind() == UndoStep::KnifeVertices) {
        const auto *data = dynamic_cast<const UndoVertices *>(step->data());
        // Every grid change is preceded by a whole-sheet record, so the counts agree; a record
        // of another grid is left alone all the same.
        if (data && data->positions.size() == m_vertices.size()) {
            for (int i = 0; i < m_vertices.size(); ++i)
                m_vertices[i].setPoint(data->positions.at(i));
            computeVertexNormals(m_vertices.data(), vertexStride, 0, 12, m_vertices.size(), m_triangles.constData(),
                                 m_triangles.size());
        }
        m_scene->setDirty();
        return true;
    }
    if (step->kind() == UndoStep::KnifeExists) {
        if (const auto *data = dynamic_cast<const UndoExists *>(step->data())) {
            m_lines = data->lines;
            m_vertices = data->vertices;
            m_triangles = data->triangles;
            m_gridSize = data->gridSize;
            m_plane = data->plane;
            m_cellSize = data->cellSize;
            m_minimum = data->minimum;
            m_maximum = data->maximum;
            m_lowerLimit = data->lowerLimit;
            m_upperLimit = data->upperLimit;
            m_offset = data->offset;
            m_modelId = data->modelId;
        }
        // Brush and hovered corner refer to the sheet that was just replaced, so the pointer has
        // to pick them anew.
        hideBrush();
        m_hoveredCorner = -1;
        m_scene->setDirty();
        return true;
    }
    return false;
}
