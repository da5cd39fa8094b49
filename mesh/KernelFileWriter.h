#pragma once

// The kernel's files go through the C runtime with narrow paths. Numbers are written and read
// in the C notation whatever the process's locale (the program sets it from the environment),
// and every failed write, flush and close is noticed.

#include <cstddef>
#include <cstdio>

namespace meshkernel {

class KernelFileWriter {
public:
    // mode as for fopen ("wt", "wb"); isOpen() tells whether the file could be created.
    KernelFileWriter(const char *path, const char *mode);
    // A writer not closed is closed without an answer.
    ~KernelFileWriter();
    KernelFileWriter(const KernelFileWriter &) = delete;
    KernelFileWriter &operator=(const KernelFileWriter &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    void bytes(const void *data, size_t size);
    void text(const char *text);
    void character(char c);
    void integer(long long value);
    // As printf's "%f": six decimals.
    void real(double value);
    // Flushes and closes: false when the file was not open or any write, the flush or the close
    // failed.
    bool close();

private:
    void drain();

    std::FILE *m_file = nullptr;
    bool m_failed = false;
    size_t m_used = 0;
    char m_buffer[1 << 16];
};

// As scanf's " %lf": white space, then a number (sign, digits, point, exponent, "inf", "nan").
// Answers the first character after the number, or null when there is none before end or it
// lies beyond the double range.
const char *scanDouble(const char *at, const char *end, double *value);
// As scanf's " %d", held to the int range: null when there is no number or it does not fit.
const char *scanInt(const char *at, const char *end, int *value);

} // namespace meshkernel
