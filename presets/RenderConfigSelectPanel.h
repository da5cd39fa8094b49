#pragma once

#include "presets/RenderConfig.h"
#include "presets/WindowLevel.h"

#include <QPointer>
#include <QWidgetAction>

class QMenu;
class QToolButton;

// The preset picker of the main tool bar: a tool button whose menu lists every preset, grouped
// in sub-menus, together with the window/level that the volume views apply with the preset.
class RenderConfigSelectPanel : public QWidgetAction {
    Q_OBJECT

public:
    explicit RenderConfigSelectPanel(QObject *parent = nullptr);
    ~RenderConfigSelectPanel() override;

    void fillMenu(QMenu *menu, QToolButton *button);

    int currentIndex() const { return m_currentIndex; }
    const RenderConfig &currentConfig() const;
    void setCurrentIndex(int index);

    WindowLevel userWindowLevel() const { return m_userWindowLevel; }
    WindowLevel defaultWindowLevel() const { return m_defaultWindowLevel; }
    // The user's window/level while it is valid, else the default one.
    WindowLevel windowLevel() const;
    void setWindowLevel(const WindowLevel &windowLevel);
    void setDefaultWindowLevel(const WindowLevel &windowLevel);

    void setHostWidget(QWidget *widget);
    void refreshWidgets();

signals:
    void configIndexChanged(int index);
    void configRemoved(int index);
    void configUpdated(int index);
    void currentConfigChanged();
    void windowLevelChanged();
    void previewObjectRequest();
    void panelClosed();

protected:
    QWidget *createWidget(QWidget *parent) override;

private slots:
    void onConfigActionTriggered();
    void onRenderConfigChanged(int index);
    void onRenderConfigFormClosed();
    void onRenderConfigAdded(int index);
    void onRenderConfigUpdated(int index);
    void onRenderConfigNameChanged(int index);
    void onRenderConfigRemoved(int index);
    void onRenderConfigGroupAdded(int index);
    void onRenderConfigGroupRemoved(int index);

private:
    void refresh(QWidget *widget);

    int m_currentIndex = -1;
    WindowLevel m_defaultWindowLevel;
    WindowLevel m_userWindowLevel;
    QPointer<QWidget> m_hostWidget;
    QPointer<QWidget> m_lastParent;
};
