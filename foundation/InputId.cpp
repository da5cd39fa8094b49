/*
 * Builds input ids through factories that set one meaningful code and fixed fillers for the other
 * two, then compares ids by kind first and by that kind's code second.
 */
#include "foundation/InputId.h"

#include <QtGlobal>

namespace {

bool validKind(int kind)
{
    // Relies on the Kind values being consecutive, 1 to 3.
    return kind >= InputId::Mouse && kind <= InputId::Touch;
}

int codeOf(const InputId &id)
{
    switch (id.kind()) {
    case InputId::Mouse:
        return id.mouseCode();
    case InputId::Key:
        return id.keyCode();
    default:
        // Touch lands here, and so would an invalid kind; both operators check the kind before
        // they call this.
        return id.touchPointId();
    }
}

} // namespace

InputId::InputId(int mouseCode, int keyCode, int touchPointId, int kind)
    : m_mouseCode(mouseCode)
    , m_keyCode(keyCode)
    , m_touchPointId(touchPointId)
    , m_kind(kind)
{
}

InputId InputId::fromMouse(int code)
{
    return InputId(code, UnknownKey, 0, Mouse);
}

InputId InputId::fromKey(int key)
{
    return InputId(0, key, 0, Key);
}

InputId InputId::fromTouchPoint(int id)
{
    return InputId(0, UnknownKey, id, Touch);
}

InputId InputId::fromMouseButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return fromMouse(LeftButton);
    case Qt::RightButton:
        return fromMouse(RightButton);
    default:
        return fromMouse(OtherButton);
    }
}

bool InputId::operator==(const InputId &other) const
{
    if (!validKind(m_kind) || !validKind(other.m_kind)) {
        qCritical("Undifened input id");
        return false;
    }
    // Comparing the kinds keeps equality symmetric: a touch id 0 or an unknown-key id would
    // otherwise equal ids of other kinds through their fixed field values.
    return m_kind == other.m_kind && codeOf(*this) == codeOf(other);
}

bool InputId::operator<(const InputId &other) const
{
    if (m_kind != other.m_kind)
        return m_kind < other.m_kind;
    // The kinds are equal here, so one check covers both ids. Answering false in both directions
    // makes two ids of the same invalid kind equivalent as map keys, although operator== calls
    // them unequal.
    if (!validKind(m_kind)) {
        qCritical("Undifened input id");
        return false;
    }
    return codeOf(*this) < codeOf(other);
}
