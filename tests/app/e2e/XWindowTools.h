#pragma once

// What a window manager does, done from the tests over Xlib: find a top-level window by title,
// read its state, give it the screen (as a maximising manager would) and ask it to close.

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

namespace xtest {

// The first mapped window below the root whose name is title (and, when pid is not 0, whose
// _NET_WM_PID is pid); 0 when there is none.
unsigned long findWindow(const QString &title, qint64 pid = 0);
bool isMapped(unsigned long window);
QRect geometry(unsigned long window);
// The atom names of the window's _NET_WM_STATE.
QStringList netWmState(unsigned long window);
// The screen size of the default screen.
QRect screenRect();
// Moves and resizes the window to rect, as a window manager does.
void configure(unsigned long window, const QRect &rect);
// Sends WM_DELETE_WINDOW, the close request of a window manager.
void requestClose(unsigned long window);

} // namespace xtest
