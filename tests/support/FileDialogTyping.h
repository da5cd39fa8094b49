#pragma once
// Typing a path into a file dialog as a user does: into its file name field, then Return.

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace zxtest {

namespace detail {
// Makes the dialog the active window, so that its name field holds the keyboard focus.
inline void activate(QFileDialog *dialog, QLineEdit *edit)
{
    for (int attempt = 0; attempt < 20 && !dialog->isActiveWindow(); ++attempt) {
        dialog->activateWindow();
        if (QTest::qWaitForWindowActive(dialog, 500))
            break;
    }
    edit->setFocus();
}

inline void typePath(QLineEdit *edit, const QString &path)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    // The name completion's list would take the Return.
    if (edit->completer() && edit->completer()->popup()->isVisible())
        QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Return);
}
} // namespace detail

// False when the dialog never showed or has no file name field.
inline bool typeIntoFileDialog(QFileDialog *dialog, const QString &path)
{
    // The dialog fills its fields once it is up.
    if (!QTest::qWaitForWindowExposed(dialog, 30000))
        return false;
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return false;
    // While its name field lacks the focus the dialog writes the name of whatever its list
    // selects over the typed text (relative to the folder it shows), and a loaded window system
    // activates the dialog late.
    detail::activate(dialog, edit);
    detail::typePath(edit, path);
    // The completion fills in from a file-system thread and may open its list after the check
    // above, taking that Return, or the list's selection may still have replaced the text: type
    // the path again while the dialog is still up with nothing on top of it.
    QPointer<QFileDialog> open(dialog);
    auto *retry = new QTimer(dialog);
    auto tries = std::make_shared<int>(0);
    QObject::connect(retry, &QTimer::timeout, [open, edit, path, retry, tries]() {
        if (!open || !open->isVisible() || ++*tries > 100) {
            retry->stop();
            return;
        }
        if (QApplication::activeModalWidget() != open.data())
            return;
        detail::activate(open.data(), edit);
        detail::typePath(edit, path);
    });
    retry->start(400);
    return true;
}

} // namespace zxtest
