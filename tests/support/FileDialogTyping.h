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

// False when the dialog never showed or has no file name field.
inline bool typeIntoFileDialog(QFileDialog *dialog, const QString &path)
{
    // The dialog fills its fields once it is up.
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    QTest::qWait(100);
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit)
        return false;
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    // The name completion's list would take the Return.
    if (edit->completer() && edit->completer()->popup()->isVisible())
        QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
    QTest::keyClick(edit, Qt::Key_Return);
    // The completion fills in from a file-system thread and may open its list after the check
    // above, taking that Return: press it again while the dialog is still up with nothing on
    // top of it.
    QPointer<QFileDialog> open(dialog);
    auto *retry = new QTimer(dialog);
    auto tries = std::make_shared<int>(0);
    QObject::connect(retry, &QTimer::timeout, [open, edit, retry, tries]() {
        if (!open || !open->isVisible() || ++*tries > 25) {
            retry->stop();
            return;
        }
        if (QApplication::activeModalWidget() != open.data())
            return;
        if (edit->completer() && edit->completer()->popup()->isVisible())
            QTest::keyClick(edit->completer()->popup(), Qt::Key_Escape);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    retry->start(400);
    return true;
}

} // namespace zxtest
