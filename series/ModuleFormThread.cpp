/*
 * Gives the hook an empty default and makes close block its caller until the run has returned.
 */
#include "series/ModuleFormThread.h"

ModuleFormThread::ModuleFormThread(QObject *parent) : BaseThread(parent) {}

void ModuleFormThread::moduleHook() {}

void ModuleFormThread::close()
{
    wait();
    deleteLater();
}
