#pragma once

#include <cstdint>

// Copies count bits from src starting at bit srcBit to dst starting at bit dstBit; bit k of a
// byte is its k-th least significant bit. Destination bits outside the run keep their values.
void copyBits(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t srcBit, uint64_t count);
