/*
 * Pins down how an InputId tells mouse, key and touch input apart, and how an InputEvent carries
 * one. The first tests read the fields and queries of ids built by the factory functions; the next
 * ones compare ids in pairs, because equality and ordering must agree for an id to serve as a QMap
 * key. The last test builds events through three constructor forms and checks which fields they
 * fill and which stay zero. Codes are compared as plain numbers, so renumbering an enum fails
 * here.
 */
#include "foundation/InputEvent.h"
#include "foundation/InputId.h"

#include <gtest/gtest.h>

#include <QMap>

TEST(InputId, ConstructionFillsTheFixedFields)
{
    // An id has a value in the fields of the other kinds too: 0 for mouse and touch, UnknownKey
    // for the key. Left and right map to -1 and -2, while the other buttons tried, even NoButton,
    // fall together on -3.
    struct Case {
        const char *name;
        InputId id;
        int mouse, key, touch, kind;
    } cases[] = {
        {"mouse", InputId::fromMouse(InputId::Motion), -4, InputId::UnknownKey, 0, InputId::Mouse},
        {"key", InputId::fromKey(Qt::Key_A), 0, Qt::Key_A, 0, InputId::Key},
        {"touch", InputId::fromTouchPoint(7), 0, InputId::UnknownKey, 7, InputId::Touch},
        {"left button", InputId::fromMouseButton(Qt::LeftButton), -1, InputId::UnknownKey, 0, InputId::Mouse},
        {"right button", InputId::fromMouseButton(Qt::RightButton), -2, InputId::UnknownKey, 0, InputId::Mouse},
        {"middle button", InputId::fromMouseButton(Qt::MiddleButton), -3, InputId::UnknownKey, 0, InputId::Mouse},
        {"no button", InputId::fromMouseButton(Qt::NoButton), -3, InputId::UnknownKey, 0, InputId::Mouse},
        {"back button", InputId::fromMouseButton(Qt::BackButton), -3, InputId::UnknownKey, 0, InputId::Mouse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id.mouseCode(), c.mouse);
        EXPECT_EQ(c.id.keyCode(), c.key);
        EXPECT_EQ(c.id.touchPointId(), c.touch);
        EXPECT_EQ(c.id.kind(), c.kind);
    }
}

TEST(InputId, Queries)
{
    const InputId left = InputId::fromMouse(InputId::LeftButton);
    const InputId key = InputId::fromKey(Qt::Key_Shift);
    const InputId touch = InputId::fromTouchPoint(0);
    EXPECT_TRUE(left.isMouse(-1));
    EXPECT_FALSE(left.isNotMouse(-1));
    EXPECT_TRUE(left.isNotMouse(-2));
    EXPECT_FALSE(key.isMouse(0));
    EXPECT_TRUE(key.isKey(Qt::Key_Shift));
    EXPECT_TRUE(key.isNotKey(Qt::Key_Control));
    // A query has to look at the kind as well as the code. The left button's key field does hold
    // UnknownKey, and a key's mouse field holds 0, yet neither counts as a match.
    EXPECT_FALSE(left.isKey(InputId::UnknownKey));
    EXPECT_TRUE(touch.isTouch());
    EXPECT_FALSE(left.isTouch());
}

TEST(InputId, EqualityIsSymmetricAcrossKinds)
{
    const InputId ids[] = {
        InputId::fromMouse(-1),
        InputId::fromMouse(-3),
        InputId::fromKey(Qt::Key_A),
        InputId::fromKey(InputId::UnknownKey),
        InputId::fromKey(0),
        InputId::fromTouchPoint(0),
        InputId::fromTouchPoint(3),
    };
    for (const InputId &a : ids)
        for (const InputId &b : ids) {
            SCOPED_TRACE(std::to_string(a.kind()) + "/" + std::to_string(b.kind()));
            EXPECT_EQ(a == b, b == a);
            // The address comparison stands for "same array element", so the ids in the list must
            // stay pairwise different; a duplicate entry would fail here.
            EXPECT_EQ(a == b, &a == &b);
            EXPECT_EQ(a != b, &a != &b);
        }
    // The middle button and the wheel share one id.
    EXPECT_TRUE(InputId::fromMouseButton(Qt::MiddleButton) == InputId::fromMouse(InputId::OtherButton));
}

TEST(InputId, OrdersByKindThenCode)
{
    // Must stay listed in ascending order, as the index alone gives the expected result. The
    // diagonal, i equal to j, also proves that no id is less than itself.
    const InputId ordered[] = {
        InputId::fromMouse(-5), InputId::fromMouse(-4), InputId::fromMouse(-3), InputId::fromMouse(-2),
        InputId::fromMouse(-1), InputId::fromKey(0),    InputId::fromKey(Qt::Key_A),
        InputId::fromKey(InputId::UnknownKey),          InputId::fromTouchPoint(0),
        InputId::fromTouchPoint(1),
    };
    const int count = int(sizeof(ordered) / sizeof(ordered[0]));
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            SCOPED_TRACE(std::to_string(i) + " < " + std::to_string(j));
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
        }

    QMap<InputId, int> held;
    held.insert(InputId::fromMouseButton(Qt::MiddleButton), 1);
    held.insert(InputId::fromMouse(InputId::OtherButton), 2);
    held.insert(InputId::fromKey(Qt::Key_A), 3);
    // QMap treats keys as one when neither is less than the other. The middle button and
    // OtherButton are both -3, so the second insert overwrites 1 with 2 and two entries remain.
    EXPECT_EQ(held.size(), 2);
    EXPECT_EQ(held.value(InputId::fromMouse(-3)), 2);
}

TEST(InputEvent, Constructors)
{
    const InputEvent move(InputEvent::Move, InputId::fromMouse(-1), QVector2D(3, 4), QVector2D(1, -1),
                          Qt::ControlModifier);
    EXPECT_EQ(move.type, 1);
    EXPECT_EQ(move.position, QVector2D(3, 4));
    EXPECT_EQ(move.secondVector, QVector2D(1, -1));
    EXPECT_EQ(move.modifiers, 0x04000000);
    EXPECT_TRUE(move.id.isMouse(-1));

    const InputEvent press(InputEvent::Press, InputId::fromTouchPoint(2), QVector2D(5, 6), 0);
    EXPECT_EQ(press.type, 0);
    // Without a second vector in the call, the field must read as zero and not be left unset.
    EXPECT_EQ(press.secondVector, QVector2D(0, 0));
    EXPECT_TRUE(press.id == InputId::fromTouchPoint(2));

    const InputEvent key(InputEvent::KeyRelease, Qt::Key_Escape, Qt::AltModifier);
    EXPECT_EQ(key.type, 5);
    EXPECT_TRUE(key.id.isKey(Qt::Key_Escape));
    EXPECT_EQ(key.position, QVector2D(0, 0));
    EXPECT_EQ(key.secondVector, QVector2D(0, 0));
    EXPECT_EQ(key.modifiers, 0x08000000);
}
