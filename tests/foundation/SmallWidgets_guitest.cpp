/*
 * Drives three small widgets the way a user would and checks their pixels, sizes, signals and
 * visibility. The colour button cases read the icon back through swatchOf() and answer the modal
 * dialog through clickAndAnswer(). The Info cases find the label and the close button as children
 * and compare geometry and style sheet text. The title case puts a counting parent underneath to
 * see which presses travel on. Tests that show a window wait until it is exposed before they
 * inspect or click it.
 */
#include "foundation/Coluar.h"
#include "foundation/Info.h"
#include "foundation/TitleWidget.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

QImage swatchOf(const Coluar &coluar)
{
    // The pixmap is taken at the button's icon size, so a 14 by 14 icon gives swatch coordinates 0
    // to 13. Plain ARGB keeps alpha from being multiplied into the compared channels.
    const auto *button = coluar.findChild<QToolButton *>();
    return button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Clicks the button and, once the colour dialog runs, hands it to the given action.
void clickAndAnswer(Coluar &coluar, const std::function<void(QColorDialog *)> &answer)
{
    bool answered = false;
    // Queued before the click because mouseClick() does not come back until the dialog has closed;
    // the timer fires inside the dialog's own event loop. The captured references stay valid for
    // the same reason.
    QTimer::singleShot(0, &coluar, [&] {
        auto *dialog = coluar.findChild<QColorDialog *>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        answer(dialog);
        answered = true;
    });
    QTest::mouseClick(coluar.findChild<QToolButton *>(), Qt::LeftButton);
    EXPECT_TRUE(answered);
}

TEST(Coluar, ShowsAFramedSwatchOverADarkerBackground)
{
    QWidget parent;
    const QColor translucent(40, 120, 200, 100);
    Coluar coluar(translucent, &parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    EXPECT_EQ(coluar.size(), QSize(24, 24));
    const auto *button = coluar.findChild<QToolButton *>();
    EXPECT_EQ(button->size(), QSize(24, 24));
    EXPECT_EQ(button->iconSize(), QSize(14, 14));
    const QImage swatch = swatchOf(coluar);
    ASSERT_EQ(swatch.size(), QSize(14, 14));
    // A one-pixel black frame on every side.
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(swatch.pixelColor(i, 0), QColor(0, 0, 0)) << i;
        EXPECT_EQ(swatch.pixelColor(i, 13), QColor(0, 0, 0)) << i;
        EXPECT_EQ(swatch.pixelColor(0, i), QColor(0, 0, 0)) << i;
        EXPECT_EQ(swatch.pixelColor(13, i), QColor(0, 0, 0)) << i;
    }
    // The colour's own alpha lets the darkened opaque colour show through.
    const QColor background = QColor(40, 120, 200).darker(150);
    const QColor inside = swatch.pixelColor(6, 6);
    // The alpha of 100 weighs the colour against the background. For red, darker(150) turns 40
    // into about 27, so the result is (40 * 100 + 27 * 155) / 255, about 32; the tolerance of 2
    // absorbs rounding.
    const auto blend = [](int fg, int bg) { return (fg * 100 + bg * 155) / 255; };
    EXPECT_NEAR(inside.red(), blend(40, background.red()), 2);
    EXPECT_NEAR(inside.green(), blend(120, background.green()), 2);
    EXPECT_NEAR(inside.blue(), blend(200, background.blue()), 2);
    EXPECT_EQ(inside.alpha(), 255);
    // The innermost corners next to the frame match the middle pixel, so the frame is no wider
    // than one pixel.
    EXPECT_EQ(swatch.pixelColor(1, 1), inside);
    EXPECT_EQ(swatch.pixelColor(12, 12), inside);
}

TEST(Coluar, SetColorRedrawsWithoutSignalling)
{
    Coluar coluar;
    EXPECT_EQ(coluar.color(), QColor(255, 255, 255, 255));
    QSignalSpy changed(&coluar, &Coluar::signalChanged);
    coluar.setColor(QColor(10, 200, 30));
    EXPECT_EQ(coluar.color(), QColor(10, 200, 30));
    EXPECT_EQ(swatchOf(coluar).pixelColor(6, 6), QColor(10, 200, 30));
    EXPECT_EQ(changed.count(), 0);
}

TEST(Coluar, AcceptedDialogChangesAndSignalsCancelledDoesNot)
{
    for (const bool alpha : {true, false}) {
        Coluar coluar(QColor(1, 2, 3), alpha, nullptr);
        coluar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&coluar));
        QSignalSpy changed(&coluar, &Coluar::signalChanged);

        clickAndAnswer(coluar, [&](QColorDialog *dialog) {
            EXPECT_EQ(dialog->currentColor(), QColor(1, 2, 3));
            EXPECT_EQ(dialog->testOption(QColorDialog::ShowAlphaChannel), alpha);
            // The dialog's colour is changed before the reject, so a widget that took over the
            // current colour regardless of the result would fail here.
            dialog->setCurrentColor(QColor(250, 0, 0));
            dialog->reject();
        });
        EXPECT_EQ(coluar.color(), QColor(1, 2, 3));
        EXPECT_EQ(changed.count(), 0);

        // Without the alpha channel the picked colour is opaque, so the same equality checks hold
        // for both values of alpha.
        const QColor picked(90, 180, 20, alpha ? 128 : 255);
        clickAndAnswer(coluar, [&](QColorDialog *dialog) {
            dialog->setCurrentColor(picked);
            dialog->accept();
        });
        EXPECT_EQ(coluar.color(), picked);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.first().first().value<QColor>(), picked);
        EXPECT_EQ(swatchOf(coluar).pixelColor(0, 0), QColor(0, 0, 0));
    }
}

TEST(Coluar, SwatchFollowsTheWidgetSize)
{
    Coluar coluar(QColor(200, 10, 10));
    coluar.setFixedSize(40, 30);
    coluar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&coluar));
    // The icon is 10 pixels smaller than the widget each way: 40 by 30 gives 30 by 20, as 24 by 24
    // gave 14 by 14.
    EXPECT_EQ(coluar.findChild<QToolButton *>()->iconSize(), QSize(30, 20));
    EXPECT_EQ(swatchOf(coluar).size(), QSize(30, 20));
}

TEST(Info, StartsHiddenWithASmallCloseButton)
{
    QWidget parent;
    Info info(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // Showing the parent also shows children that were not explicitly hidden, so Info must have
    // hidden itself for this to hold.
    EXPECT_TRUE(info.isHidden());
    auto *close = info.findChild<QToolButton *>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->size(), QSize(6, 6));
    EXPECT_EQ(close->minimumSize(), close->maximumSize());
    EXPECT_FALSE(close->icon().isNull());
    EXPECT_FALSE(close->icon().availableSizes().isEmpty());
    auto *label = info.findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("color : rgba(255, 100, 100, 255)")));
    EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("font-size: 10px}")));
    EXPECT_EQ(info.layout()->contentsMargins(), QMargins(5, 5, 5, 5));
    EXPECT_EQ(info.layout()->spacing(), 0);
}

TEST(Info, CloseButtonFollowsTheFontSize)
{
    Info info;
    // The button's side is two thirds of the font size, rounded down: 13 gives 8.67 and so 8, and
    // 1 gives 0, which leaves a button without area.
    const struct {
        int fontSize;
        int button;
    } cases[] = {{10, 6}, {13, 8}, {20, 13}, {1, 0}, {30, 20}};
    for (const auto &c : cases) {
        info.setFontSize(c.fontSize);
        auto *close = info.findChild<QToolButton *>();
        EXPECT_EQ(close->minimumSize(), QSize(c.button, c.button)) << c.fontSize;
        EXPECT_EQ(close->maximumSize(), QSize(c.button, c.button)) << c.fontSize;
        EXPECT_TRUE(info.findChild<QLabel *>()->styleSheet().contains(
            QStringLiteral("font-size: %1px}").arg(c.fontSize)));
    }
}

TEST(Info, ShowsTextAndClosesFromItsButton)
{
    QWidget parent;
    parent.resize(400, 300);
    Info info(&parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // Even a null string brings the panel up. It is hidden again so that the next showText() has
    // to show it by itself.
    info.showText(QString());
    EXPECT_TRUE(info.isVisible());
    info.hide();

    const QString text = QStringLiteral("Cutting result:\nvolume 12.5 ml");
    info.showText(text);
    EXPECT_TRUE(info.isVisible());
    EXPECT_EQ(info.findChild<QLabel *>()->text(), text);
    EXPECT_GE(info.width(), info.findChild<QLabel *>()->sizeHint().width());

    QTest::mouseClick(info.findChild<QToolButton *>(), Qt::LeftButton);
    EXPECT_FALSE(info.isVisible());
}

TEST(Info, PaintsAFaintBlackPanel)
{
    // The widget is not shown; render() draws it straight into the image. The empty flags leave
    // out the window background and the children, so the pixel near the lower left corner holds
    // just what the widget itself paints.
    Info info;
    info.resize(80, 60);
    QImage image(info.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    info.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32).pixelColor(1, 58), QColor(0, 0, 0, 32));
}

// Records the presses that reach it.
class PressRecorder : public QWidget {
public:
    int presses = 0;

protected:
    // The base class is not called, so the event stays accepted and goes no further up.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

TEST(TitleWidget, ReportsPressesAndPassesThemOn)
{
    PressRecorder parent;
    parent.resize(200, 100);
    auto *title = new TitleWidget(&parent);
    title->setGeometry(0, 0, 200, 20);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    QSignalSpy clicked(title, &TitleWidget::clicked);
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(parent.presses, 1);
    // A press without a release already raises both counts, which ties the signal to the press,
    // and the right button counts like the left.
    QTest::mousePress(title, Qt::RightButton, Qt::NoModifier, QPoint(50, 5));
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(parent.presses, 2);
}

} // namespace
