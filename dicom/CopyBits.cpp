#include "dicom/CopyBits.h"

void copyBits(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBit, uint64_t count)
{
    // Byte-aligned runs on both sides are the common case of overlay rows whose width is a
    // multiple of eight.
    if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
        uint8_t *d = dst + dstBit / 8;
        const uint8_t *s = src + srcBit / 8;
        const uint64_t whole = count / 8;
        for (uint64_t i = 0; i < whole; ++i)
            d[i] = s[i];
        dstBit += whole * 8;
        srcBit += whole * 8;
        count -= whole * 8;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t from = srcBit + i;
        const uint64_t to = dstBit + i;
        const uint8_t bit = uint8_t((src[from / 8] >> (from % 8)) & 1u);
        const uint8_t mask = uint8_t(1u << (to % 8));
        dst[to / 8] = bit ? uint8_t(dst[to / 8] | mask) : uint8_t(dst[to / 8] & ~mask);
    }
}
