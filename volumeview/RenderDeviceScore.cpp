/*
 * Makes the device decisions that need only a type code and a speed: which device scores highest,
 * how a type is named and which static frame rate it gets.
 */
#include "volumeview/RenderDeviceManager.h"

namespace {
constexpr int deviceTypeCpu = 1201;
constexpr int deviceTypeCuda = 1202;
constexpr int deviceTypeOpenCl = 1203;
} // namespace

int RenderDeviceManager::fastestDeviceOf(const QVector<DeviceScore> &devices, int cpuThreadCount)
{
    int best = 0;
    double bestScore = 0.0;
    for (int i = 0; i < devices.size(); ++i) {
        double score = devices.at(i).speed;
        if (devices.at(i).type == deviceTypeCpu)
            score *= cpuThreadCount;
        // With 8 threads a CPU of speed 2 scores 16 and beats a device of speed 10; with 4 threads
        // it scores 8 and loses.
        if (score > bestScore) {
            best = i;
            bestScore = score;
        }
    }
    return best;
}

QString RenderDeviceManager::typeText(int type)
{
    switch (type) {
    case deviceTypeCpu:
        return tr("software");
    case deviceTypeCuda:
        return tr("CUDA");
    case deviceTypeOpenCl:
        return tr("OpenCL");
    default:
        return tr("unknown");
    }
}

float RenderDeviceManager::staticFpsForType(int type) { return type == deviceTypeCpu ? 1.0f : 3.0f; }
