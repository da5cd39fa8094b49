/*
 * Both appends let grow make room before they write behind m_size, so a pointer from data() may
 * become invalid with the next append.
 */
#include "gl/GLSLByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

GLSLByteBuffer::GLSLByteBuffer(const GLSLByteBuffer &other)
{
    *this = other;
}

GLSLByteBuffer &GLSLByteBuffer::operator=(const GLSLByteBuffer &other)
{
    if (this == &other)
        return *this;
    std::free(m_data);
    // The extra byte keeps the request above zero for an unused source, where malloc may return
    // null.
    m_capacity = other.m_capacity + 1;
    m_data = static_cast<char *>(std::malloc(size_t(m_capacity)));
    if (!m_data)
        throw std::bad_alloc();
    m_step = 1;
    m_size = 0;
    grow(other.m_size);
    if (other.m_size > 0)
        std::memcpy(m_data, other.m_data, size_t(other.m_size));
    m_size = other.m_size;
    return *this;
}

GLSLByteBuffer::~GLSLByteBuffer()
{
    std::free(m_data);
}

void GLSLByteBuffer::grow(int needed)
{
    if (m_capacity >= needed)
        return;
    if (m_step <= 0)
        m_step = 1;
    else if (m_step * 2 <= 1024)
        m_step *= 2;
    // Ten bytes into a new buffer give step 1 and capacity 11; five more need 15, so the step
    // becomes 2 and the capacity 17.
    const int capacity = needed + m_step;
    char *data = static_cast<char *>(std::realloc(m_data, size_t(capacity)));
    if (!data)
        throw std::bad_alloc();
    m_data = data;
    m_capacity = capacity;
}

void GLSLByteBuffer::append(const void *bytes, int count)
{
    if (count <= 0)
        return;
    grow(m_size + count);
    std::memcpy(m_data + m_size, bytes, size_t(count));
    m_size += count;
}

void GLSLByteBuffer::appendZeros(int count)
{
    if (count <= 0)
        return;
    grow(m_size + count);
    std::memset(m_data + m_size, 0, size_t(count));
    m_size += count;
}
