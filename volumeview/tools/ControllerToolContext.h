#pragma once

class BaseControllerTool;

// The interface of a panel that holds one current controller tool; its views pass every input
// event to that tool first.
class ControllerToolContext {
public:
    ControllerToolContext();
    ControllerToolContext(const ControllerToolContext &) = delete;
    ControllerToolContext &operator=(const ControllerToolContext &) = delete;
    virtual ~ControllerToolContext();

    // Called whenever the context is left without a current tool.
    virtual void onCurrentToolCleared();

    BaseControllerTool *currentTool() const { return m_currentTool; }
    // Deactivates the current tool (and unchecks its action), then activates the new one.
    void setCurrentTool(BaseControllerTool *tool);
    // Deactivates the tool when it is the current one and leaves the context without a tool.
    void releaseTool(BaseControllerTool *tool);

private:
    BaseControllerTool *m_currentTool = nullptr;
};
