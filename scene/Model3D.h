#pragma once

#include "gl/GLSLMaterial.h"

#include <memory>

class MeshGeometry;

// The drawable of one scene model: its material (the diffuse colour is the model's colour, its
// alpha the opacity) and its geometry. Needs the shared GL context for drawing and uploads.
class Model3D {
public:
    Model3D();
    ~Model3D();
    Model3D(const Model3D &) = delete;
    Model3D &operator=(const Model3D &) = delete;

    GLSLMaterial &material() { return m_material; }
    const GLSLMaterial &material() const { return m_material; }
    MeshGeometry *geometry() const { return m_geometry.get(); }

    void draw();
    void drawWithMaterial(const GLSLMaterial &material);

private:
    GLSLMaterial m_material;
    std::unique_ptr<MeshGeometry> m_geometry;
};
