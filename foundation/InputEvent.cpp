/*
 * Fills the event record: the two shorter constructors delegate to the full one with zero vectors
 * for what they lack, and the key form wraps its code with InputId::fromKey.
 */
#include "foundation/InputEvent.h"

InputEvent::InputEvent(int type_, const InputId &id_, const QVector2D &position_, const QVector2D &secondVector_,
                       int modifiers_)
    : type(type_)
    , position(position_)
    , secondVector(secondVector_)
    , modifiers(modifiers_)
    , id(id_)
{
}

InputEvent::InputEvent(int type_, const InputId &id_, const QVector2D &position_, int modifiers_)
    : InputEvent(type_, id_, position_, QVector2D(0.0f, 0.0f), modifiers_)
{
}

InputEvent::InputEvent(int type_, int key, int modifiers_)
    : InputEvent(type_, InputId::fromKey(key), QVector2D(0.0f, 0.0f), QVector2D(0.0f, 0.0f), modifiers_)
{
}
