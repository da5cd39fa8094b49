// The preset file "vt_config.xml" loaded as at start-up, and the lookup tables of every preset
// it gave.
#include "fuzz/FuzzSupport.h"

#include "presets/RenderConfigStore.h"
#include "presets/RescaleSlopeIntercept.h"
#include "presets/WindowLevel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = zxfuzz::writeInput(QStringLiteral("vt_config.xml"), data, size);
    RenderConfigStore store;
    // The result is not looked at: whatever presets the store holds afterwards go through the
    // loop, even after a malformed file.
    store.load(path);
    const RescaleSlopeIntercept rescale(1.0, -1024.0);
    const WindowLevel window(40.0f, 400.0f, 0.0f);
    for (const RenderConfig &config : store.configList()) {
        // Each table is a block the caller has to release with free; a null result would be
        // harmless there.
        std::free(config.createColorLut(0, 1023, rescale, window));
        // A range wholly below zero exercises negative pixel values.
        std::free(config.createRgbaLut(-1024, -1, rescale, window));
        // The 8-bit range is paired with a default-constructed rescale instead of the shared one.
        std::free(config.createBgraLut(0, 255, RescaleSlopeIntercept(), window));
        std::free(config.createMaterialLut(0, 1023, rescale, window));
        std::free(config.createOpacityLut(0, 1023, rescale, window));
    }
    return 0;
}
