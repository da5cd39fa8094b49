#pragma once

#include <QThread>

// Base of the long-running worker threads: a progress value an observer may poll and a cancel
// request an owner may send. Subclasses implement run() and keep progress safe to read from
// another thread.
class BaseThread : public QThread {
    Q_OBJECT
public:
    explicit BaseThread(QObject *parent = nullptr);

    // The share of the work done, 0 to 1.
    virtual float progress();
    // Asks the thread to stop early; true when the thread accepted the request. Long loops of
    // subclasses that accept it poll their own flag and return.
    virtual bool requestCancel();
};
