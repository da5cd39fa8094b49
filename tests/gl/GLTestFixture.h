#pragma once

#include "gl/GLSLState.h"
#include "tests/support/GLStateFixture.h"

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_4_3_Core>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace gltest {

// Starts the GL state once per test suite and keeps the share context current for the test.
// Tests of one process share that context, so a test must not rely on state an earlier one left.
class GLFixture : public zxtest::GLStateFixture {
protected:
    void SetUp() override
    {
        GLStateFixture::SetUp();
        if (HasFatalFailure())
            return;
        GLSL::makeCurrent();
        f = GLSL::functions();
        core = GLSL::coreFunctions();
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override
    {
        if (core && !m_buffers.empty())
            core->glDeleteBuffers(GLsizei(m_buffers.size()), m_buffers.data());
        m_buffers.clear();
        GLSL::checkErrors();
        GLSL::doneCurrent();
    }

    // An off-screen target of the given size with a depth buffer, bound.
    std::unique_ptr<QOpenGLFramebufferObject> makeTarget(int width, int height)
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        auto target = std::make_unique<QOpenGLFramebufferObject>(width, height, format);
        target->bind();
        f->glViewport(0, 0, width, height);
        return target;
    }

    // The raw bytes of one pixel of the bound framebuffer, y from the top of a target of the
    // given height (no premultiplication on the way).
    QColor rawPixel(int x, int yFromTop, int height)
    {
        unsigned char rgba[4] = {};
        f->glReadPixels(x, height - 1 - yFromTop, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return QColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    }

    // Depth writes are turned on first: a frame that ends with them off would keep the depth
    // buffer from being cleared.
    void clear(float r, float g, float b, float a)
    {
        f->glClearColor(r, g, b, a);
        f->glDepthMask(GL_TRUE);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // A shader-storage buffer filled with the given words.
    template <typename T> GLuint storage(int binding, const std::vector<T> &data)
    {
        GLuint buffer = 0;
        core->glGenBuffers(1, &buffer);
        core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        core->glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(data.size() * sizeof(T)), data.data(),
                           GL_DYNAMIC_COPY);
        core->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(binding), buffer);
        m_buffers.push_back(buffer);
        return buffer;
    }

    template <typename T> std::vector<T> readStorage(GLuint buffer, int count)
    {
        std::vector<T> data(static_cast<size_t>(count));
        core->glMemoryBarrier(GL_ALL_BARRIER_BITS);
        core->glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        core->glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(count * sizeof(T)), data.data());
        return data;
    }

    QOpenGLFunctions *f = nullptr;
    QOpenGLFunctions_4_3_Core *core = nullptr;

private:
    std::vector<GLuint> m_buffers;
};

} // namespace gltest
