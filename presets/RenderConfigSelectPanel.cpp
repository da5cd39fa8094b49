/*
 * Shows the manager's presets as a drop-down button inside the widgets that host this action, and
 * keeps the id of the chosen one. The button is not updated in place: a change of the selection,
 * of the list of presets, of a name or of the groups goes through refreshWidgets(), which takes
 * the action out and puts it back, so that Qt calls createWidget() and fillMenu() again. The
 * manager must exist before the panel is built. The window/level kept here does not depend on the
 * menu.
 */
#include "presets/RenderConfigSelectPanel.h"

#include "presets/RenderConfigManager.h"

#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QToolButton>

RenderConfigSelectPanel::RenderConfigSelectPanel(QObject *parent) : QWidgetAction(parent)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    Q_ASSERT(manager);
    connect(manager, SIGNAL(renderConfigAdded(int)), this, SLOT(onRenderConfigAdded(int)));
    connect(manager, SIGNAL(renderConfigUpdated(int)), this, SLOT(onRenderConfigUpdated(int)));
    connect(manager, SIGNAL(renderConfigRemoved(int)), this, SLOT(onRenderConfigRemoved(int)));
    connect(manager, SIGNAL(groupAdded(int)), this, SLOT(onRenderConfigGroupAdded(int)));
    connect(manager, SIGNAL(groupRemoved(int)), this, SLOT(onRenderConfigGroupRemoved(int)));
    connect(manager, SIGNAL(renderConfigNameChanged(int)), this,
            SLOT(onRenderConfigNameChanged(int)));
}

RenderConfigSelectPanel::~RenderConfigSelectPanel() { emit panelClosed(); }

QWidget *RenderConfigSelectPanel::createWidget(QWidget *parent)
{
    // Qt calls this for each container the action is added to; the latest one is kept so that
    // refreshWidgets() can rebuild it.
    m_lastParent = parent;
    auto *widget = new QWidget(parent);
    widget->setEnabled(isEnabled());
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(5);
    auto *menu = new QMenu(widget);
    menu->setObjectName(QStringLiteral("configMenu"));
    auto *button = new QToolButton(widget);
    button->setFixedWidth(200);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    layout->addWidget(button);
    fillMenu(menu, button);
    return widget;
}

void RenderConfigSelectPanel::fillMenu(QMenu *menu, QToolButton *button)
{
    const RenderConfigManager *manager = RenderConfigManager::instance();
    // Ids and values come as two lists read by the same position, so configs[i] has to be the
    // preset of configIds[i]; the same holds for the groups.
    const QList<int> configIds = manager->configIds();
    const QList<RenderConfig> configs = manager->configs();
    const QList<int> groupIds = manager->groupIds();
    const QList<RenderConfigGroup> groups = manager->groups();

    QHash<int, QMenu *> subMenus;
    for (int i = 0; i < groupIds.size(); ++i) {
        auto *subMenu = new QMenu(groups[i].name(), menu);
        subMenu->setObjectName(QStringLiteral("configSubMenu"));
        subMenus.insert(groupIds[i], subMenu);
        menu->addMenu(subMenu);
    }

    QAction *current = nullptr;
    for (int i = 0; i < configIds.size(); ++i) {
        auto *action = new QAction(configs[i].name(), menu);
        action->setCheckable(true);
        action->setData(configIds[i]);
        connect(action, &QAction::triggered, this, &RenderConfigSelectPanel::onConfigActionTriggered);
        if (configIds[i] == m_currentIndex)
            current = action;
        const int groupId = manager->findGroup(manager->config(action->data().toInt()));
        // findGroup() gives -1 when no group matches; the hash then yields a null menu and the
        // preset goes to the top level.
        QMenu *subMenu = subMenus.value(groupId);
        if (subMenu)
            subMenu->addAction(action);
        else
            menu->addAction(action);
    }

    if (current) {
        current->setChecked(true);
        button->setIcon(current->icon());
        button->setText(current->text());
    }
    // Sent on each fill, even with an unchanged index, so rebuilding two containers sends it
    // twice.
    emit configIndexChanged(m_currentIndex);
}

const RenderConfig &RenderConfigSelectPanel::currentConfig() const
{
    return RenderConfigManager::instance()->config(m_currentIndex);
}

void RenderConfigSelectPanel::setCurrentIndex(int index)
{
    // The index is a preset id, not a menu position. Negative values are ignored, so this method
    // cannot clear the selection.
    if (index == m_currentIndex || index < 0)
        return;
    m_currentIndex = index;
    refreshWidgets();
}

WindowLevel RenderConfigSelectPanel::windowLevel() const
{
    return m_userWindowLevel.isValid() ? m_userWindowLevel : m_defaultWindowLevel;
}

void RenderConfigSelectPanel::setWindowLevel(const WindowLevel &windowLevel)
{
    if (windowLevel == m_userWindowLevel)
        return;
    // An invalid value is accepted too and makes windowLevel() fall back to the default one.
    m_userWindowLevel = windowLevel;
    emit windowLevelChanged();
}

void RenderConfigSelectPanel::setDefaultWindowLevel(const WindowLevel &windowLevel)
{
    if (windowLevel.isValid())
        m_defaultWindowLevel = windowLevel;
}

void RenderConfigSelectPanel::setHostWidget(QWidget *widget) { m_hostWidget = widget; }

void RenderConfigSelectPanel::refreshWidgets()
{
    // Both are taken first: rebuilding the host's widget makes the host the latest parent.
    const QPointer<QWidget> host = m_hostWidget;
    const QPointer<QWidget> lastParent = m_lastParent;
    if (host)
        refresh(host);
    if (lastParent && lastParent != host)
        refresh(lastParent);
}

// Taking the action out of its container and putting it back in the same place makes the
// container drop its widget and ask for a new one, built from the manager's current presets.
void RenderConfigSelectPanel::refresh(QWidget *widget)
{
    const QList<QAction *> actions = widget->actions();
    const int position = actions.indexOf(this);
    if (position < 0)
        return;
    // With the actions A, this, B the position is 1 and B is the anchor; for the last action the
    // anchor is null, which makes insertAction() append.
    QAction *before = position + 1 < actions.size() ? actions[position + 1] : nullptr;
    widget->removeAction(this);
    widget->insertAction(before, this);
}

void RenderConfigSelectPanel::onConfigActionTriggered()
{
    const auto *action = qobject_cast<QAction *>(sender());
    // setCurrentIndex() is bypassed because choosing the current preset again unticks its
    // checkable action, and only a rebuild ticks it again. Qt's default deleteWidget() defers the
    // deletion, so the sending action outlives this slot.
    m_currentIndex = action ? action->data().toInt() : -1;
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigChanged(int index) { setCurrentIndex(index); }

void RenderConfigSelectPanel::onRenderConfigFormClosed() {}

void RenderConfigSelectPanel::onRenderConfigAdded(int) { refreshWidgets(); }

void RenderConfigSelectPanel::onRenderConfigUpdated(int index)
{
    if (index == m_currentIndex)
        emit currentConfigChanged();
    emit configUpdated(index);
}

void RenderConfigSelectPanel::onRenderConfigNameChanged(int) { refreshWidgets(); }

void RenderConfigSelectPanel::onRenderConfigRemoved(int index)
{
    // The preset is already gone from the manager here. Listeners are told first, so one that
    // selects another preset does so before the rebuild; m_currentIndex itself is not reset.
    emit configRemoved(index);
    refreshWidgets();
}

void RenderConfigSelectPanel::onRenderConfigGroupAdded(int) { refreshWidgets(); }

void RenderConfigSelectPanel::onRenderConfigGroupRemoved(int) { refreshWidgets(); }
