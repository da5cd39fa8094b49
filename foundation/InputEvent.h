#pragma once

#include "foundation/InputId.h"

#include <QVector2D>

// The one event record that the scene view hands to its tools for every mouse, wheel, key and
// touch event. Positions are device pixels of the view.
struct InputEvent {
    enum Type {
        Press = 0,
        Move = 1,
        Release = 2,
        Wheel = 3,
        KeyPress = 4,
        KeyRelease = 5,
        // A single touch point held still; treated like a right-button press.
        Hold = 6,
    };

    InputEvent(int type, const InputId &id, const QVector2D &position, const QVector2D &secondVector, int modifiers);
    InputEvent(int type, const InputId &id, const QVector2D &position, int modifiers);
    InputEvent(int type, int key, int modifiers);

    qint32 type;
    QVector2D position;
    // Motion since the previous event of the same input for a move; (wheel delta, 0) for the
    // wheel; zero otherwise.
    QVector2D secondVector;
    // The toolkit's keyboard-modifier bits.
    qint32 modifiers;
    InputId id;
};
