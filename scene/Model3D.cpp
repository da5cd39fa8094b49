#include "scene/Model3D.h"

#include "gl/GLSLState.h"
#include "mesh/gl/GLMesh.h"
#include "mesh/gl/MeshGeometry.h"

Model3D::Model3D() : m_material(GLSL::materialLit), m_geometry(std::make_unique<MeshGeometry>())
{
    m_material.shininess = 300;
    // Without the 4.3 pipeline the back faces are culled; with it both sides are lit.
    m_material.culling = GLSL::pipelineLevel() == 3 ? 2 : 1;
    m_material.clockwiseFront = true;
}

Model3D::~Model3D() = default;

void Model3D::draw()
{
    drawWithMaterial(m_material);
}

void Model3D::drawWithMaterial(const GLSLMaterial &material)
{
    if (GLMesh *mesh = m_geometry->glMesh())
        mesh->draw(material);
}
