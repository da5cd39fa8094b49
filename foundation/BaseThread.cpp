/*
 * Without overrides, a thread reports no progress and refuses cancellation.
 */
#include "foundation/BaseThread.h"

BaseThread::BaseThread(QObject *parent) : QThread(parent) {}

float BaseThread::progress() { return 0.0f; }

bool BaseThread::requestCancel() { return false; }
