#pragma once

#include "gl/GLSLExternal.h"
#include "gl/matrix/GLSLMatrixStack.h"
#include "tests/gl/GLTestFixture.h"

#include <QRect>

#include <memory>

namespace gltest {

// Direct drawing into an off-screen target of the given size through an external of that size.
class GLTargetFixture : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (HasFatalFailure())
            return;
        GLSL::resetMatrixStacks();
        external = std::make_unique<GLSLExternal>(false);
        external->resize(width, height);
        target = makeTarget(width, height);
        clear(0, 0, 0, 1);
        GLSL::beginDirect(external.get());
    }
    void TearDown() override
    {
        GLSL::endDirect();
        GLSL::resetMatrixStacks();
        target.reset();
        external.reset();
        GLFixture::TearDown();
    }

    // Every pixel, y from the top.
    QImage grab()
    {
        target->bind();
        QImage image(width, height, QImage::Format_RGBA8888);
        f->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        return image.mirrored();
    }

    // The bounding box of pixels whose red channel exceeds the threshold.
    QRect litBox(const QImage &image, int threshold = 0)
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qRed(image.pixel(x, y)) > threshold)
                    box |= QRect(x, y, 1, 1);
        return box;
    }

    int width = 64;
    int height = 64;
    std::unique_ptr<GLSLExternal> external;
    std::unique_ptr<QOpenGLFramebufferObject> target;
};

} // namespace gltest
