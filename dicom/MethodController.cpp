/*
 * Passes a long operation's progress on as signals, takes the stop request through an atomic, and
 * guards the error text with a mutex, so that two threads can share it.
 */
#include "dicom/MethodController.h"

#include <QMutexLocker>

MethodController::MethodController(QObject *parent) : QObject(parent) {}

void MethodController::stopMethod()
{
    m_stop.store(1, std::memory_order_release);
}

void MethodController::setCurrentStep(int step)
{
    // With an offset of 10, step 3 is reported as 13.
    emit reportCurrentStep(step + stepOffset());
}

void MethodController::setTotalCount(int count, const QString &message)
{
    emit reportTotalCount(count, message);
}

void MethodController::setProgressMessage(const QString &message)
{
    emit reportProgressMessage(message);
}

QString MethodController::errorMessage() const
{
    QMutexLocker locker(&m_errorMutex);
    return m_errorText;
}

void MethodController::setErrorMessage(const QString &message)
{
    QMutexLocker locker(&m_errorMutex);
    m_errorText = message;
}
