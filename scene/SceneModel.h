#pragma once

#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

class Model3D;

// One model of the scene. A value record: the vector of models copies it when it grows. The
// scene owns model and deletes it when the model is removed, the scene cleared or destroyed.
struct SceneModel {
    QString name;
    // Folder of the model's structure inside its segmentation folder.
    QString structurePath;
    bool visible = true;
    QMatrix4x4 meshMatrix;
    QMatrix4x4 segmentationMatrix;
    // Models with the same UID form one segmentation when saved.
    QString seriesUid;
    int vesselGroup = -1;
    Model3D *model = nullptr;
    int id = 0;
};

// A text marker of the scene, in scene space.
struct SceneMarker {
    QVector3D position;
    QString text;
    QVector3D normal;
};

// The result of picking: the model's index, the triangle and the point in scene space.
struct ScenePick {
    int modelIndex = -1;
    int triangle = -1;
    QVector3D point;
};
