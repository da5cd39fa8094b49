/*
 * Checks the resources compiled into the program after a call to initBuiltInResources(): that the
 * listed pictures decode to real drawings of a usable size, and that the Chinese translation
 * catalogues load and hold expected texts. Each test makes the call itself, so it can run alone.
 */
#include "resources/BuiltInResources.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTranslator>

namespace {

// Whether the image has more than one colour: a drawn icon, not a blank square.
bool hasContent(const QImage &image)
{
    // A missing resource or an undecodable picture gives a null image, which has no pixel (0, 0)
    // to read.
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace

TEST(AppResources, EveryIconOfTheWindowIsADrawnImage)
{
    initBuiltInResources();
    const QStringList names = {
        QStringLiteral(":/resources/Zentrix_icon"), QStringLiteral(":/skull"), QStringLiteral(":/lungs"),
        QStringLiteral(":/brain"), QStringLiteral(":/chest"), QStringLiteral(":/headneck")};
    const QStringList icons = {"open", "save", "list", "clip", "view_front", "view_right", "view_top",
                               "ruler", "tape", "scalpel", "recording", "marker", "undo", "redo", "pdf",
                               "select_point", "series", "VR", "W-L", "cut", "rotate", "zoom", "pan"};
    QStringList all = names;
    for (const QString &icon : icons)
        all.append(QStringLiteral(":/resources/icons/%1.png").arg(icon));
    for (const QString &name : all) {
        const QImage image(name);
        // Expectations rather than assertions, so one bad picture does not hide the others; the
        // streamed name tells which one failed.
        EXPECT_TRUE(hasContent(image)) << name.toStdString();
        EXPECT_GE(image.width(), 32) << name.toStdString();
    }
}

TEST(AppResources, BothChineseCataloguesLoadFromTheResources)
{
    initBuiltInResources();
    QTranslator own;
    ASSERT_TRUE(own.load(QStringLiteral(":/resources/Zentrix_zh_CN.qm"), QString(), QString(), QString()));
    EXPECT_EQ(own.translate("main", "Critical error"), QStringLiteral("\u4e25\u91cd\u9519\u8bef"));
    // translate() returns an empty string for a text the catalogue lacks, so a non-empty one
    // proves that the entry is there.
    EXPECT_FALSE(own.translate("MainWindow", "Open").isEmpty());

    // The toolkit's catalogue only names its module catalogues, which lie beside it.
    QTranslator toolkit;
    ASSERT_TRUE(toolkit.load(QStringLiteral(":/resources/qt_zh_CN.qm"), QString(), QString(), QString()));
    EXPECT_FALSE(toolkit.translate("QPlatformTheme", "&Yes").isEmpty());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/resources/qtbase_zh_CN.qm")));
}
