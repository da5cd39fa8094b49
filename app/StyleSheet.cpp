/*
 * Reads a style-sheet file, cuts its content at the first zero byte and sets the text on the
 * running application, which must already exist.
 */
#include "app/StyleSheet.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>

QString styleSheetFromBytes(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

bool applyStyleSheetFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    qApp->setStyleSheet(styleSheetFromBytes(file.readAll()));
    return true;
}
