#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

// Which compute device the volume work runs on and at which frame rates the volume views aim.
// Stateless: everything is read from the engine's device list, where device 0 is the CPU and
// the CUDA devices follow. The class is the translation context of its texts.
class RenderDeviceManager : public QObject {
    Q_OBJECT
public:
    // What the choice of the fastest device looks at.
    struct DeviceScore {
        int type = 0;
        double speed = 0.0;
    };

    static QString deviceName(int device);
    // The description, with withType followed directly by "(type text)".
    static QString deviceDisplayName(int device, bool withType);
    static QStringList deviceDisplayNames();
    static QString deviceTypeText(int device);
    static bool isDeviceEnabled(int device);
    static int fastestDevice();
    static int preferredDevice();
    static int currentDevice();
    static float staticFps(int device);
    static float dynamicFps(int device);
    // Accepted and not kept: the getters keep answering their constants.
    static void setStaticFps(int device, float fps);
    static void setDynamicFps(int device, float fps);
    static void setDeviceEnabled(int device, bool enabled);
    static void setCurrentDevice(int device);

    // The rule behind fastestDevice: the highest speed, a CPU's speed multiplied by the thread
    // count; equal scores keep the lower index; device 0 when no score is above 0.
    static int fastestDeviceOf(const QVector<DeviceScore> &devices, int cpuThreadCount);
    static QString typeText(int type);
    static float staticFpsForType(int type);
};
