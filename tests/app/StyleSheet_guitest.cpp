/*
 * Checks that style sheet bytes are decoded as Latin-1 up to the first zero byte, both directly
 * and when a file is applied to the application.
 */
#include "app/StyleSheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

TEST(StyleSheet, TextEndsBeforeTheFirstZeroByteAndIsLatin1)
{
    EXPECT_EQ(styleSheetFromBytes(QByteArray("QLabel { color: red; }")), QStringLiteral("QLabel { color: red; }"));
    // The explicit length is needed because QByteArray would otherwise stop at the zero itself: 9
    // + 1 + 24 bytes make 34.
    EXPECT_EQ(styleSheetFromBytes(QByteArray("QLabel {}\0QWidget { color: blue; }", 34)), QStringLiteral("QLabel {}"));
    EXPECT_EQ(styleSheetFromBytes(QByteArray("\0tail", 5)), QString());
    EXPECT_EQ(styleSheetFromBytes(QByteArray("/* \xe9 */")), QStringLiteral("/* \u00e9 */"));
}

TEST(StyleSheet, AFileWithAZeroByteAppliesOnlyTheTextBeforeIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("style.css"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("QPushButton { color: green; }\0QLabel { color: red; }", 52));
    file.close();

    // The style sheet belongs to the whole application, so it is put back at the end.
    const QString before = qApp->styleSheet();
    ASSERT_TRUE(applyStyleSheetFile(path));
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QPushButton { color: green; }"));

    EXPECT_FALSE(applyStyleSheetFile(dir.filePath(QStringLiteral("missing.css"))));
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QPushButton { color: green; }"));
    qApp->setStyleSheet(before);
}
