#pragma once

// Drives the program from inside its own process, as a user would: real mouse and key input
// through QTest on the widgets (mouse input through their windows, so the toolkit makes
// double-clicks and context menus itself), window-manager requests over X, screenshots of the X
// server. It calls no slot of the program. Started by a start-up function when ZX_DRIVER_SCENARIO
// is set; writes "key=value" lines to ZX_DRIVER_REPORT and screenshots to ZX_DRIVER_SHOTS.

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <functional>

class ZentrixDriver : public QObject {
    Q_OBJECT

public:
    explicit ZentrixDriver(const QString &scenario);

private:
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> act;
        int timeoutMs;
    };

    void tick();
    void add(const QString &name, std::function<bool()> ready, std::function<void()> act, int timeoutMs = 20000);
    void report(const QString &key, const QString &value);
    void fail(const QString &why);
    QImage grab();
    void shot(const QString &name);
    bool viewsShowContent();
    // Waits for a modal box, reports what it shows beside the translations of title and text
    // (with the argument filled in when there is one; more reports extra values while it is
    // shown) and presses Return.
    void answerBox(const QString &name, const QByteArray &title, const QByteArray &text, const QString &argument,
                   std::function<void()> more = nullptr);

    void buildStartupFailure();
    void buildCrash();
    void buildCrashNote();
    void buildMain();
    void buildRecording();
    void buildReopenWithVR();
    void showWindow();
    void openSample();
    // Opens path through the dialog; the step after it waits until a series of it is shown.
    void openProject(const QString &name, const QString &path);

    QString m_project;
    QString m_shots;
    QFile m_report;
    QVector<Step> m_steps;
    int m_next = 0;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QImage m_lastGrab;
    // Series loads the volume side has finished.
    int m_loads = 0;
};
