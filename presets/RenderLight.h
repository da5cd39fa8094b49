/*
 * Plain value record whose six decimals start at zero with the shared preset precision.
 */
#pragma once

#include "presets/PresetNumbers.h"

#include <QString>

// One light of a preset's settings block.
struct RenderLight {
    QString name;
    bool enabled = false;
    FixedDecimal x{0, presetDigits};
    FixedDecimal y{0, presetDigits};
    FixedDecimal z{0, presetDigits};
    FixedDecimal r{0, presetDigits};
    FixedDecimal g{0, presetDigits};
    FixedDecimal b{0, presetDigits};

    // Compares all eight fields; a field added to the struct must be added here too, or changes to
    // it go unnoticed.
    bool operator==(const RenderLight &other) const
    {
        return name == other.name && enabled == other.enabled && r == other.r && g == other.g
               && b == other.b && x == other.x && y == other.y && z == other.z;
    }
    bool operator!=(const RenderLight &other) const { return !(*this == other); }
};
