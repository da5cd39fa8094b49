#pragma once

#include "foundation/Matrix4x4d.h"
#include "scene/Tool.h"

#include <QCoreApplication>
#include <QVector3D>
#include <QVector4D>
#include <QVector>

class Render;
struct IndexedMesh;
struct MaskVolume;
struct MeshOctree;
struct TriMesh;

// One click on a vessel cuts it across its axis: the cross-section at the clicked point gives a
// square plate perpendicular to the vessel, the plate splits the vessel into two new models, and
// the vessel goes. With another model selected (an organ) the organ voxels nearer the smaller,
// cut-off part than the rest of the vessel tree become a third, translucent model: the
// territory that branch supplies. The new models and the removal are one undo group.
class VesselCutTool : public Tool {
    Q_DECLARE_TR_FUNCTIONS(VesselCutTool)

public:
    explicit VesselCutTool(Render *render);

    void draw() override {}
    bool handleInput(const InputEvent &event) override;

    // Splits the model at index m by the tool's plate, seeded at the picked point p (mesh
    // coordinates of the model); with territory index t >= 0 (not m) also derives the territory
    // in that model. False when nothing changed.
    bool cutVessel(int m, const QVector3D &p, int t);
    // The territory in model t of the smaller part b against the larger part a and the other
    // pieces of vessel group g (models other than m); a and b lie in the mesh coordinates of the
    // vessel m, and so does the result. Null when there is none.
    TriMesh *buildTerritory(const TriMesh *a, const TriMesh *b, int t, int m, int g);

    QVector3D plateCorner() const { return m_plateCorner; }
    QVector3D plateFirstEdge() const { return m_plateFirstEdge; }
    QVector3D plateSecondEdge() const { return m_plateSecondEdge; }
    // Sets the plate from a cross-section: a square of side 8 r centred on c, perpendicular to a.
    void setPlate(const QVector3D &centre, float radius, const QVector3D &axis);

    // The last group number handed out (0 before the first cut of the process).
    static int lastVesselGroup();

private:
    void warnFailed();

    Render *m_view;
    QVector3D m_plateCorner;
    QVector3D m_plateFirstEdge;
    QVector3D m_plateSecondEdge;
};

// The vessel's cross-section at point p of triangle on the model's CPU mesh (float positions)
// and octree: the plane (axis, axis . centre) across the vessel, with centre and radius. The
// zero vector when the section cannot be measured (no opposite wall, no wall in the section
// plane, a zero axis, or an octree too deep to walk).
QVector4D vesselCrossSection(const IndexedMesh *mesh, const MeshOctree *octree, int triangle, const QVector3D &p,
                             QVector3D &centre, float &radius);
// Two unit vectors perpendicular to the axis and to each other.
void perpendicularAxes(const QVector3D &axis, QVector3D &u, QVector3D &v);
// A flat grid of rows x columns cells from corner, the first edge spanning the columns and the
// second the rows; linked, with edges. Null for fewer than one row or column.
TriMesh *createPlateMesh(const QVector3D &corner, const QVector3D &firstEdge, const QVector3D &secondEdge, int rows,
                         int columns);
// The volume a closed mesh encloses, whatever its winding.
double triMeshVolume(const TriMesh *mesh);

// A mesh that takes part in a territory, with the map from the organ's mesh coordinates into its own.
struct TerritoryPart {
    const TriMesh *mesh = nullptr;
    Matrix4x4d fromOrgan;
};

// Milliseconds spent in each stage of territoryFromMeshes.
struct TerritoryStageTimes {
    double voxelize = 0;
    double features = 0;
    double partition = 0;
    double surface = 0;
    double smooth = 0;
    double finish = 0;
};

// The organ voxels (one per unit of the organ's mesh coordinates) nearer the smaller part than
// every other vessel voxel inside the organ, in the main plane of a mask over the organ's bounds
// widened by one voxel (owned by the caller). The organ and every part need their triangle
// octrees. Null when the organ or the smaller part has no voxel, no voxel of the smaller part
// lies inside the organ, or a stage fails.
MaskVolume *territoryMask(const TriMesh *organ, const TerritoryPart &larger, const TerritoryPart &smaller,
                          const QVector<TerritoryPart> &competing, TerritoryStageTimes *times = nullptr);
// The smoothed closed surface of the mask's main plane, mapped by toResult; takes the mask.
TriMesh *territorySurface(MaskVolume *mask, const Matrix4x4d &toResult, TerritoryStageTimes *times = nullptr);
// Both in one: the territory as a surface, null where either gives nothing.
TriMesh *territoryFromMeshes(const TriMesh *organ, const TerritoryPart &larger, const TerritoryPart &smaller,
                             const QVector<TerritoryPart> &competing, const Matrix4x4d &toResult,
                             TerritoryStageTimes *times = nullptr);
