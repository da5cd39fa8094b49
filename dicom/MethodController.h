#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

// Progress and cancel between a long DICOM operation and its caller. The operation polls
// isStopped from its own thread while the caller may stop it from any other.
class MethodController : public QObject {
    Q_OBJECT
public:
    explicit MethodController(QObject *parent = nullptr);

    bool isStopped() const { return m_stop.load(std::memory_order_acquire) > 0; }
    void setStepOffset(int offset) { m_stepOffset.store(offset, std::memory_order_relaxed); }
    int stepOffset() const { return m_stepOffset.load(std::memory_order_relaxed); }
    void setCurrentStep(int step);
    void setTotalCount(int count, const QString &message);
    void setProgressMessage(const QString &message);
    QString errorMessage() const;
    void setErrorMessage(const QString &message);
    bool flag() const { return m_flag.load(std::memory_order_relaxed); }
    void setFlag(bool flag) { m_flag.store(flag, std::memory_order_relaxed); }

public slots:
    void stopMethod();

signals:
    void reportTotalCount(int totalCount, QString msg);
    void reportCurrentStep(int currentStep);
    void reportProgressMessage(QString msg);

private:
    std::atomic<int> m_stop{0};
    std::atomic<int> m_stepOffset{0};
    std::atomic<bool> m_flag{true};
    mutable QMutex m_errorMutex;
    QString m_errorText;
};
