/*
 * Tests the Sialog input dialog, which is set up from a list of data items and shows rows for them
 * with an OK and a Cancel button. An item holds the value and judges new text; the dialog passes
 * edits to it and writes the accepted result back into the field. The tests type into real line
 * edits, press real buttons and read values back by item index. Modal parts are driven by timers
 * queued beforehand, because the opening call does not return until they close. The dialog owns
 * its items and frees them on a new setup() or on its own destruction.
 */
#include "foundation/Coluar.h"
#include "foundation/Sialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr float largestFloat = std::numeric_limits<float>::max();

// Pushes the items one by one, as an initializer list can only be copied from and a unique_ptr can
// only be moved. A null second item means a single row.
std::vector<std::unique_ptr<SialogData>> items(std::unique_ptr<SialogData> a,
                                               std::unique_ptr<SialogData> b = nullptr)
{
    std::vector<std::unique_ptr<SialogData>> list;
    list.push_back(std::move(a));
    if (b)
        list.push_back(std::move(b));
    return list;
}

// The lower bound of 1 and the largest float above are what the clamping tests below rely on.
void setUpRadius(Sialog &dialog, float radius)
{
    dialog.setup(QStringLiteral("Set radius"),
                 items(std::make_unique<SialogValue>(QStringLiteral("Radius:"), radius, 1.0f,
                                                     largestFloat)));
}

// The row counts line edits, not items: after a colour or plain item the two numbers differ. A row
// that does not exist gives nullptr.
QLineEdit *lineEdit(Sialog &dialog, int row = 0)
{
    return dialog.findChildren<QLineEdit *>().value(row);
}

// Replaces the whole text by typing, as a user selecting all and typing over it would.
void typeOver(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    // The first key then replaces the selection. An empty text has no key to type, so Backspace
    // removes the selected text instead.
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

TEST(SialogValue, FormatsAndClampsToItsRange)
{
    const SialogValue value(QStringLiteral("Radius:"), 2.5f, 1.0f, largestFloat);
    EXPECT_EQ(value.kind(), 1);
    EXPECT_EQ(value.text(), QStringLiteral("2.5"));
    // Numbers are written with six significant digits, so 1234567 loses its last one and changes
    // to exponent form.
    EXPECT_EQ(SialogValue(QString(), 1234567.0f, 0, 1e9f).text(), QStringLiteral("1.23457e+06"));

    // An empty result means that the text is refused; any other is the text to use. Numbers
    // outside the range are pulled to its nearer end, even 1e39, which no float can hold. The
    // spelling of zero matters: "0" and "0.0" become 1, while "00" and "0.00" are refused.
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"7", "7"},       {"1", "1"},         {"0", "1"},          {"0.0", "1"},
        {"0.5", "1"},     {"-3", "1"},        {"4e38", "3.40282e+38"}, {"1e39", "3.40282e+38"},
        {"", ""},         {"-", ""},          {"00", ""},          {"0.00", ""},
        {"abc", ""},      {"nan", ""},        {"12abc", ""},       {"2.75", "2.75"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(value.validate(QString::fromLatin1(c.text)), QString::fromLatin1(c.result)) << c.text;
}

TEST(Sialog, RadiusDialogClampsWhileTyping)
{
    Sialog dialog;
    setUpRadius(dialog, 5.0f);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Set radius"));
    EXPECT_EQ(dialog.findChild<QLabel *>()->text(), QStringLiteral("Radius:"));
    QLineEdit *edit = lineEdit(dialog);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QStringLiteral("5"));
    // The value can be read straight after setup(), before any edit.
    EXPECT_FLOAT_EQ(dialog.floatValue(0), 5.0f);

    typeOver(edit, QStringLiteral("0"));
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog.text(0), QStringLiteral("1"));

    // The leading 0 becomes 1 at once; what follows is appended to it.
    typeOver(edit, QStringLiteral("0.5"));
    EXPECT_EQ(edit->text(), QStringLiteral("1.5"));
    EXPECT_FLOAT_EQ(dialog.floatValue(0), 1.5f);

    typeOver(edit, QStringLiteral("12"));
    EXPECT_EQ(dialog.text(0), QStringLiteral("12"));

    // Texts that do not read as a number put the last accepted one back at once.
    for (const QString &rejected : {QString(), QStringLiteral("-"), QStringLiteral("abc")}) {
        // Letters are refused one at a time: "a" replaces the selection and 12 comes back, then
        // "b" makes "12b" and 12 comes back again. The result is the same as for a text refused as
        // a whole.
        typeOver(edit, rejected);
        EXPECT_EQ(edit->text(), QStringLiteral("12")) << rejected.toStdString();
        EXPECT_EQ(dialog.text(0), QStringLiteral("12"));
    }

    // Growing past the largest value turns it into that value, however far it is typed.
    QTest::keyClicks(edit, QString(40, QLatin1Char('0')));
    // Forty zeros go far past the largest float, so the limit is reached before the typing ends.
    // The zeros after that land on the limited text, where e+38 would read as e+380, and must
    // leave the value as it is.
    EXPECT_EQ(edit->text(), QStringLiteral("3.40282e+38"));
    EXPECT_FLOAT_EQ(dialog.floatValue(0), 3.40282e+38f);
}

TEST(Sialog, SetTextAndSetFloatValidateLikeEdits)
{
    Sialog dialog;
    setUpRadius(dialog, 3.0f);
    // Refused text leaves the row at 3, whereas 0.25 below is a readable number and is raised to
    // the minimum of 1.
    dialog.setText(0, QStringLiteral("0.00"));
    EXPECT_EQ(dialog.text(0), QStringLiteral("3"));
    EXPECT_EQ(lineEdit(dialog)->text(), QStringLiteral("3"));
    dialog.setFloat(0, 0.25f);
    EXPECT_EQ(dialog.text(0), QStringLiteral("1"));
    dialog.setFloat(0, 123.456789f);
    EXPECT_EQ(dialog.text(0), QStringLiteral("123.457"));
    EXPECT_EQ(lineEdit(dialog)->text(), QStringLiteral("123.457"));
    // A programmatic change of the line edit alone is not an edit.
    lineEdit(dialog)->setText(QStringLiteral("abc"));
    // QLineEdit does not emit textEdited for setText(), only for input by the user. The field now
    // shows "abc" while the row keeps its value.
    EXPECT_EQ(dialog.text(0), QStringLiteral("123.457"));
}

TEST(Sialog, TextRowAcceptsEveryTextAndReadsBackAfterOk)
{
    Sialog dialog;
    dialog.setup(QStringLiteral("Marker"),
                 items(std::make_unique<SialogText>(QStringLiteral("Text:"), QStringLiteral("Liver"))));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *edit = lineEdit(dialog);
    EXPECT_EQ(edit->text(), QStringLiteral("Liver"));

    typeOver(edit, QString());
    // Unlike a number row, a text row takes an empty text as a value and does not restore the old
    // one.
    EXPECT_EQ(dialog.text(0), QString());
    typeOver(edit, QStringLiteral("0"));
    EXPECT_EQ(dialog.text(0), QStringLiteral("0"));
    EXPECT_FLOAT_EQ(dialog.floatValue(0), 0.0f);
    typeOver(edit, QStringLiteral("Left kidney"));

    QPushButton *ok = nullptr;
    // The buttons carry no other mark to find them by, so the test depends on their labels.
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("OK"))
            ok = button;
    ASSERT_NE(ok, nullptr);
    // Queued before exec(), which blocks; the click happens once the dialog's own event loop runs.
    QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Read after the dialog has closed, so closing must not release the items.
    EXPECT_EQ(dialog.text(0), QStringLiteral("Left kidney"));
}

TEST(Sialog, CancelRejects)
{
    Sialog dialog;
    setUpRadius(dialog, 2.0f);
    QPushButton *cancel = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Cancel"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    // Queued ahead of exec() for the same reason as the click on OK.
    QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST(Sialog, ColourRowsFollowTheirButton)
{
    Sialog dialog;
    dialog.setup(QStringLiteral("Colours"),
                 items(std::make_unique<SialogText>(QStringLiteral("Name:"), QStringLiteral("a")),
                       std::make_unique<SialogColor>(QStringLiteral("Colour:"), QColor(10, 20, 30), false)));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *coluar = dialog.findChild<Coluar *>();
    ASSERT_NE(coluar, nullptr);
    EXPECT_EQ(coluar->color(), QColor(10, 20, 30));
    EXPECT_EQ(dialog.color(1), QColor(10, 20, 30));
    EXPECT_EQ(dialog.text(0), QStringLiteral("a"));

    // Setting the colour from code updates both row and button but must not emit the signal; the
    // count goes up only with the user's choice below.
    QSignalSpy changed(coluar, &Coluar::signalChanged);
    dialog.setColor(1, QColor(200, 100, 0));
    EXPECT_EQ(dialog.color(1), QColor(200, 100, 0));
    EXPECT_EQ(coluar->color(), QColor(200, 100, 0));
    EXPECT_EQ(changed.count(), 0);

    // A colour picked through the button reaches the row.
    QTimer::singleShot(0, coluar, [coluar] {
        // Runs while the click further down is still waiting for the picker to close. The picker
        // has to be a child of the button widget to be found, and offers no alpha because the row
        // was made with false.
        auto *picker = coluar->findChild<QColorDialog *>();
        ASSERT_NE(picker, nullptr);
        EXPECT_FALSE(picker->testOption(QColorDialog::ShowAlphaChannel));
        picker->setCurrentColor(QColor(0, 128, 255));
        picker->accept();
    });
    QTest::mouseClick(coluar->findChild<QToolButton *>(), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(dialog.color(1), QColor(0, 128, 255));
}

// Counts its own destruction, to see when the dialog lets go of its items.
class CountedText : public SialogText {
public:
    // The counter belongs to the test and has to outlive the dialog, which destroys the items.
    CountedText(int *deleted, const QString &text) : SialogText(QStringLiteral("Text:"), text), m_deleted(deleted) {}
    ~CountedText() override { ++*m_deleted; }

private:
    int *m_deleted;
};

TEST(Sialog, SecondSetupReplacesTheFirstOnesItemsAndWidgets)
{
    int deleted = 0;
    {
        // The inner scope ends the dialog before the final count, where its last item brings the
        // total from 2 to 3.
        Sialog dialog;
        dialog.setup(QStringLiteral("First"),
                     items(std::make_unique<CountedText>(&deleted, QStringLiteral("one")),
                           std::make_unique<CountedText>(&deleted, QStringLiteral("two"))));
        EXPECT_EQ(dialog.findChildren<QLineEdit *>().size(), 2);
        EXPECT_EQ(deleted, 0);

        // A plain item shows nothing but keeps the indexes of the items after it.
        dialog.setup(QStringLiteral("Second"),
                     items(std::make_unique<SialogData>(QStringLiteral("nothing")),
                           std::make_unique<CountedText>(&deleted, QStringLiteral("three"))));
        // Checked directly after the call, with no event loop in between, so the old items must be
        // gone by the time setup() returns. The same holds for the widgets: ones merely marked for
        // later deletion would still be counted below.
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Second"));
        ASSERT_EQ(dialog.findChildren<QLineEdit *>().size(), 1);
        EXPECT_EQ(dialog.findChildren<QLabel *>().size(), 1);
        EXPECT_EQ(dialog.findChildren<QPushButton *>().size(), 2);
        // The plain item takes index 0 without showing a row, so the only line edit belongs to
        // index 1.
        EXPECT_EQ(dialog.text(1), QStringLiteral("three"));
        typeOver(lineEdit(dialog), QStringLiteral("four"));
        EXPECT_EQ(dialog.text(1), QStringLiteral("four"));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    EXPECT_EQ(deleted, 3);
}

} // namespace
