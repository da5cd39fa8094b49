/*
 * Keeps one tool current and hands over between tools. Switching runs in a fixed order: the old
 * tool is made inactive and its action unchecked, then the new one is activated and recorded. Both
 * ways of ending without a tool finish in onCurrentToolCleared.
 */
#include "volumeview/tools/ControllerToolContext.h"

#include "volumeview/tools/BaseControllerTool.h"

#include <QAction>

ControllerToolContext::ControllerToolContext() = default;

ControllerToolContext::~ControllerToolContext() = default;

void ControllerToolContext::onCurrentToolCleared() {}

void ControllerToolContext::setCurrentTool(BaseControllerTool *tool)
{
    if (tool == m_currentTool)
        return;
    if (BaseControllerTool *old = m_currentTool) {
        // Cleared before the action is unchecked: its toggled signal comes back here, and must
        // find the switch already under way.
        m_currentTool = nullptr;
        old->setState(BaseControllerTool::Inactive);
        if (QAction *action = old->action())
            action->setChecked(false);
    }
    if (tool)
        tool->activate();
    m_currentTool = tool;
    if (!tool)
        onCurrentToolCleared();
}

void ControllerToolContext::releaseTool(BaseControllerTool *tool)
{
    if (!tool || tool != m_currentTool)
        return;
    // Cleared first, so a nested release from the unchecked action stops at the guard above.
    m_currentTool = nullptr;
    tool->setState(BaseControllerTool::Inactive);
    if (QAction *action = tool->action())
        action->setChecked(false);
    onCurrentToolCleared();
}
