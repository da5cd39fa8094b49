#pragma once

// A growable block of bytes that keeps its memory between uses. Growth adds a step to the
// needed size that doubles from 1 up to 1024, so small primitives reallocate rarely.
class GLSLByteBuffer {
public:
    GLSLByteBuffer() = default;
    GLSLByteBuffer(const GLSLByteBuffer &other);
    GLSLByteBuffer &operator=(const GLSLByteBuffer &other);
    ~GLSLByteBuffer();

    void append(const void *bytes, int count);
    // Appends count zero bytes.
    void appendZeros(int count);
    void clear() { m_size = 0; }
    bool isEmpty() const { return m_size == 0; }

    const void *data() const { return m_data; }
    int size() const { return m_size; }
    int capacity() const { return m_capacity; }

private:
    void grow(int needed);

    char *m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
    int m_step = 0;
};
