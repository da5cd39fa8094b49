/*
 * Gathers output in a fixed buffer inside the object and passes it to a C stream when the next
 * piece does not fit or on close. Text and formatted numbers go through bytes(), and a failed
 * write only raises a flag that close() turns into its answer. The two scan functions stand apart
 * and read numbers from a bounded character range.
 */
#include "mesh/KernelFileWriter.h"

#include <cctype>
#include <charconv>
#include <cstring>

namespace meshkernel {

KernelFileWriter::KernelFileWriter(const char *path, const char *mode)
    : m_file(path ? std::fopen(path, mode) : nullptr)
{
}

KernelFileWriter::~KernelFileWriter()
{
    if (m_file)
        std::fclose(m_file);
}

void KernelFileWriter::drain()
{
    if (m_used > 0 && m_file && std::fwrite(m_buffer, 1, m_used, m_file) != m_used)
        m_failed = true;
    // Emptied even after a failed write, so callers can count on a free buffer; m_failed keeps the
    // loss.
    m_used = 0;
}

void KernelFileWriter::bytes(const void *data, size_t size)
{
    // m_used never exceeds the buffer, so the subtraction cannot wrap. With 65530 bytes held, a
    // piece of 10 drains first and then lands at offset 0.
    if (size > sizeof m_buffer - m_used) {
        drain();
        if (size > sizeof m_buffer) {
            if (m_file && std::fwrite(data, 1, size, m_file) != size)
                m_failed = true;
            return;
        }
    }
    std::memcpy(m_buffer + m_used, data, size);
    m_used += size;
}

void KernelFileWriter::text(const char *text) { bytes(text, std::strlen(text)); }

void KernelFileWriter::character(char c)
{
    if (m_used == sizeof m_buffer)
        drain();
    m_buffer[m_used++] = c;
}

void KernelFileWriter::integer(long long value)
{
    // A long long takes at most 20 characters, so the conversion cannot fail.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    bytes(digits, size_t(result.ptr - digits));
}

void KernelFileWriter::real(double value)
{
    // The widest "%f" of a double: 309 digits before the point, six after, a sign.
    char digits[330];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    bytes(digits, size_t(result.ptr - digits));
}

bool KernelFileWriter::close()
{
    if (!m_file)
        return false;
    drain();
    if (std::fflush(m_file) != 0)
        m_failed = true;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    // Keeps the destructor from closing the stream again.
    m_file = nullptr;
    return !m_failed;
}

namespace {

const char *skipSpace(const char *at, const char *end)
{
    while (at < end && std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    return at;
}

} // namespace

const char *scanDouble(const char *at, const char *end, double *value)
{
    at = skipSpace(at, end);
    // from_chars takes a minus sign but no plus sign.
    if (at < end && *at == '+' && end - at > 1 && at[1] != '-')
        ++at;
    // A number beyond the double range counts as none.
    const auto result = std::from_chars(at, end, *value, std::chars_format::general);
    if (result.ec != std::errc())
        return nullptr;
    return result.ptr;
}

const char *scanInt(const char *at, const char *end, int *value)
{
    at = skipSpace(at, end);
    // In "+-5" the plus stays, so from_chars stops at it and the answer is null, not -5.
    if (at < end && *at == '+' && end - at > 1 && at[1] != '-')
        ++at;
    const auto result = std::from_chars(at, end, *value);
    return result.ec == std::errc() ? result.ptr : nullptr;
}

} // namespace meshkernel
