#pragma once

#include "foundation/BaseThread.h"

// Base of the threads that load data for a module form; adds a hook for subclasses and a slot
// that waits for the thread and then schedules its deletion.
class ModuleFormThread : public BaseThread {
    Q_OBJECT
public:
    explicit ModuleFormThread(QObject *parent = nullptr);

    virtual void moduleHook();

private slots:
    void close();
};
