/*
 * Times how fast RenderConfig builds its lookup tables over a range of 65,536 stored values. Most
 * cases go through fillTable, which builds a table with the function it is given, frees it and
 * counts its entries, so allocation and release are part of their time. The wide-window opacity
 * case does the same by hand with another configuration, and the refill case writes into one table
 * that it keeps. The cases share only the constant range and can run in any order.
 */
#include "presets/BuiltinPresets.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// A volume model's table: its smallest stored value and 65,535 more, over a CT window.
constexpr int first = -1024;
// Both ends belong to the range: -1024 to 64511 is 65,536 entries, hence the + 1 wherever entries
// are counted.
constexpr int last = first + 65535;

// The builder hands over a table that the loop owns and must release with std::free, not delete.
// Returning void * lets one loop serve tables of different element types.
template <typename Builder>
void fillTable(benchmark::State &state, Builder build)
{
    const RenderConfig config = createSpectrumConfig();
    const RescaleSlopeIntercept rescale(1.0, -1024.0);
    const WindowLevel wl(40.0f, 400.0f, 0.0f);
    for (auto _ : state) {
        void *table = build(config, rescale, wl);
        benchmark::DoNotOptimize(table);
        std::free(table);
    }
    state.SetItemsProcessed(state.iterations() * (last - first + 1));
}

void colorLut(benchmark::State &state)
{
    fillTable(state, [](const RenderConfig &c, const RescaleSlopeIntercept &r, const WindowLevel &w) {
        return static_cast<void *>(c.createColorLut(first, last, r, w));
    });
}
void rgbaLut(benchmark::State &state)
{
    fillTable(state, [](const RenderConfig &c, const RescaleSlopeIntercept &r, const WindowLevel &w) {
        return static_cast<void *>(c.createRgbaLut(first, last, r, w));
    });
}
void bgraLut(benchmark::State &state)
{
    fillTable(state, [](const RenderConfig &c, const RescaleSlopeIntercept &r, const WindowLevel &w) {
        return static_cast<void *>(c.createBgraLut(first, last, r, w));
    });
}
void materialLut(benchmark::State &state)
{
    fillTable(state, [](const RenderConfig &c, const RescaleSlopeIntercept &r, const WindowLevel &w) {
        return static_cast<void *>(c.createMaterialLut(first, last, r, w));
    });
}
void opacityLut(benchmark::State &state)
{
    fillTable(state, [](const RenderConfig &c, const RescaleSlopeIntercept &r, const WindowLevel &w) {
        return static_cast<void *>(c.createOpacityLut(first, last, r, w));
    });
}

// The whole window inside the range makes every entry an interpolated one.
void opacityLutWideWindow(benchmark::State &state)
{
    const RenderConfig config = createGreySigmoidConfig();
    const RescaleSlopeIntercept rescale(1.0, -1024.0);
    const WindowLevel wl(31744.0f, 65536.0f, 0.0f);
    for (auto _ : state) {
        float *table = config.createOpacityLut(first, last, rescale, wl);
        benchmark::DoNotOptimize(table);
        std::free(table);
    }
    state.SetItemsProcessed(state.iterations() * (last - first + 1));
}

// The fill alone, into a table that is already allocated and paged in.
void colorLutRefill(benchmark::State &state)
{
    const RenderConfig config = createSpectrumConfig();
    const RescaleSlopeIntercept rescale(1.0, -1024.0);
    const WindowLevel wl(31744.0f, 65536.0f, 0.0f);
    // Four floats for each entry, 262,144 in all or 1 MiB. The vector sets them to zero, which
    // touches the memory before the timing starts.
    std::vector<float> table(std::size_t(last - first + 1) * 4);
    for (auto _ : state) {
        config.fillLut(table.data(), RenderConfig::ColorFloat, first, last, rescale, wl);
        // Nothing here reads the table, so this makes the compiler treat the writes to it as
        // needed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (last - first + 1));
}

} // namespace

BENCHMARK(colorLut);
BENCHMARK(rgbaLut);
BENCHMARK(bgraLut);
BENCHMARK(materialLut);
BENCHMARK(opacityLut);
BENCHMARK(opacityLutWideWindow);
BENCHMARK(colorLutRefill);

BENCHMARK_MAIN();
