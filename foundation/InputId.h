#pragma once

#include <Qt>
#include <QtGlobal>

// Names one physical input: a mouse button or pointer action, a key, or a touch point. Tools
// test events against ids, and the scene view keys its map of held inputs by them.
class InputId {
public:
    enum Kind { Mouse = 1, Key = 2, Touch = 3 };

    // Mouse pseudo-codes.
    enum MouseCode {
        LeftButton = -1,
        RightButton = -2,
        // Every other button, and the wheel.
        OtherButton = -3,
        // Pointer motion while no button or touch point is held.
        Motion = -4,
        DoubleClick = -5,
    };

    // The toolkit's code for a key it cannot identify; the key code of mouse and touch ids.
    static constexpr int UnknownKey = 0x01ffffff;

    static InputId fromMouse(int code);
    static InputId fromKey(int key);
    static InputId fromTouchPoint(int id);
    static InputId fromMouseButton(Qt::MouseButton button);

    int mouseCode() const { return m_mouseCode; }
    int keyCode() const { return m_keyCode; }
    int touchPointId() const { return m_touchPointId; }
    int kind() const { return m_kind; }

    bool isMouse(int code) const { return m_kind == Mouse && m_mouseCode == code; }
    bool isNotMouse(int code) const { return !isMouse(code); }
    bool isKey(int key) const { return m_kind == Key && m_keyCode == key; }
    bool isNotKey(int key) const { return !isKey(key); }
    bool isTouch() const { return m_kind == Touch; }
    // The left button or a finger: what draws, picks and drags in the views.
    bool isPointer() const { return isMouse(LeftButton) || isTouch(); }

    // Ids of different kinds are never equal; equal kinds compare the code of that kind.
    bool operator==(const InputId &other) const;
    bool operator!=(const InputId &other) const { return !(*this == other); }
    // Mouse ids before key ids before touch ids; within a kind by its code.
    bool operator<(const InputId &other) const;

private:
    InputId(int mouseCode, int keyCode, int touchPointId, int kind);

    qint32 m_mouseCode;
    qint32 m_keyCode;
    qint32 m_touchPointId;
    qint32 m_kind;
};
