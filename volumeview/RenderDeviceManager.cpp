/*
 * Answers questions about compute devices by asking the engine anew on each call, so nothing is
 * cached here. Names and descriptions pass through one text reader, while types and speeds are
 * handed to scoring and text functions that work on plain numbers. The current device is the
 * preferred one if it has a name, otherwise the fastest; the setters leave all of this unchanged.
 */
#include "volumeview/RenderDeviceManager.h"

#include "engine/VolumeEngine.h"

#include <QThreadPool>

namespace {

constexpr int nameBufferSize = 1024;

template <typename Reader> QString readDeviceText(Reader reader, int device)
{
    // The zeroed buffer makes a reader that writes nothing yield an empty text, which
    // isDeviceEnabled takes as "not enabled".
    char buffer[nameBufferSize] = {};
    reader(device, buffer, nameBufferSize - 1);
    buffer[nameBufferSize - 1] = '\0';
    return QString::fromUtf8(buffer);
}

} // namespace

QString RenderDeviceManager::deviceName(int device) { return readDeviceText(deviceGetName, device); }

QString RenderDeviceManager::deviceDisplayName(int device, bool withType)
{
    QString name = readDeviceText(deviceGetDescription, device);
    if (withType)
        name += QStringLiteral("(%1)").arg(deviceTypeText(device));
    return name;
}

QStringList RenderDeviceManager::deviceDisplayNames()
{
    QStringList names;
    const int count = deviceGetCount();
    for (int i = 0; i < count; ++i)
        names << deviceDisplayName(i, true);
    return names;
}

QString RenderDeviceManager::deviceTypeText(int device) { return typeText(deviceGetType(device)); }

bool RenderDeviceManager::isDeviceEnabled(int device) { return !deviceName(device).isEmpty(); }

int RenderDeviceManager::fastestDevice()
{
    QVector<DeviceScore> devices;
    const int count = deviceGetCount();
    // List position equals engine index, so the index the rule returns can be passed straight back
    // to the engine.
    for (int i = 0; i < count; ++i)
        devices.append({deviceGetType(i), deviceGetSpeed(i)});
    return fastestDeviceOf(devices, QThreadPool::globalInstance()->maxThreadCount());
}

int RenderDeviceManager::preferredDevice()
{
    // No preference is stored: the preferred name is empty, and no device has an empty name.
    const QString preferred;
    const int count = deviceGetCount();
    for (int i = 0; i < count; ++i) {
        if (deviceName(i) == preferred)
            return i;
    }
    return -1;
}

int RenderDeviceManager::currentDevice()
{
    const int preferred = preferredDevice();
    // The sign is tested first, so the -1 of a missing preference does not reach the engine as an
    // index.
    return preferred >= 0 && isDeviceEnabled(preferred) ? preferred : fastestDevice();
}

float RenderDeviceManager::staticFps(int device) { return staticFpsForType(deviceGetType(device)); }

float RenderDeviceManager::dynamicFps(int) { return 20.0f; }

void RenderDeviceManager::setStaticFps(int, float) {}

void RenderDeviceManager::setDynamicFps(int, float) {}

// Device 0, the CPU, can never be disabled; the others are not kept either.
void RenderDeviceManager::setDeviceEnabled(int, bool) {}

void RenderDeviceManager::setCurrentDevice(int) {}
