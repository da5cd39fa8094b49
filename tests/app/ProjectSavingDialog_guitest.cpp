// The project saving dialog driven by typing and clicking: the "OK" button's state, the folder
// dialog behind "...", and the parent folder remembered for the next dialog.

#include "app/ProjectSavingDialog.h"

#include "foundation/ApplicationSettings.h"
#include "tests/support/FileDialogTyping.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The fixture writes this setting before each test and the tests read it back, so it must match
// the key the dialog uses.
const QString parentKey = QStringLiteral("General/Last_saved_parent_project_path");

class ProjectSavingDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The dialog takes its initial path from this setting, so it has to be written before
        // open() builds one. Each test thus starts from its own temporary folder, whatever an
        // earlier test stored.
        ApplicationSettings::instance().setValue(parentKey, dir.path());
    }

    // The dialog shown on screen, ready for input.
    std::unique_ptr<ProjectSavingDialog> open()
    {
        auto dialog = std::make_unique<ProjectSavingDialog>();
        dialog->show();
        // This is EXPECT and not ASSERT because an ASSERT macro returns without a value and cannot
        // stand in a function that returns the dialog.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }
    static QLineEdit *field(QDialog *dialog, const char *name)
    {
        // findChild gives null when no child of that type bears the full name, so object names in
        // the dialog and the short names passed here must change together.
        return dialog->findChild<QLineEdit *>(QStringLiteral("ProjectSavingDialog_%1").arg(QLatin1String(name)));
    }
    static QPushButton *button(QDialog *dialog, const char *name)
    {
        return dialog->findChild<QPushButton *>(QStringLiteral("ProjectSavingDialog_%1").arg(QLatin1String(name)));
    }
    static void clear(QLineEdit *edit)
    {
        edit->setFocus();
        // Selecting everything first lets one Backspace empty the field; without it only the
        // character before the cursor would go.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    // Clicks "..." and lets answer deal with the folder dialog once it is up.
    void browse(QDialog *dialog, std::function<void(QFileDialog *)> answer)
    {
        bool seen = false;
        // The timer is started before the click because a folder dialog with its own event loop
        // would hold mouseClick() until it closes; the timeout still fires inside that loop. The
        // lambda refers to locals of this function, which works because watch ends with the
        // function too.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto *files = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                // Stopping first keeps a second timeout from calling answer again while answer
                // itself processes events.
                watch.stop();
                seen = true;
                EXPECT_EQ(files->windowTitle(), QStringLiteral("Directory to save project"));
                EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
                EXPECT_TRUE(files->testOption(QFileDialog::ShowDirsOnly));
                answer(files);
            }
        });
        watch.start(20);
        QTest::mouseClick(button(dialog, "browse"), Qt::LeftButton);
        QElapsedTimer clock;
        clock.start();
        // The wait ends once the folder dialog has been seen and no modal widget remains. If none
        // ever appears, the loop gives up after 30 seconds and the check below fails.
        while (clock.elapsed() < 30000 && !(seen && !QApplication::activeModalWidget()))
            QTest::qWait(20);
        EXPECT_TRUE(seen);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProjectSavingDialogTest, ItIsASmallFixedHeightDialogWithTitleAndCloseOnly)
{
    auto dialog = open();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save segmentation project"));
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    for (Qt::WindowType other : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                 Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags.testFlag(other)) << other;
    // Minimum and maximum both equal to the hint's height fix the height; the width is left
    // unchecked.
    EXPECT_EQ(dialog->minimumHeight(), dialog->sizeHint().height());
    EXPECT_EQ(dialog->maximumHeight(), dialog->sizeHint().height());
    EXPECT_EQ(dialog->height(), dialog->sizeHint().height());
    EXPECT_TRUE(button(dialog.get(), "ok")->isDefault());
    EXPECT_EQ(dialog->projectPath(), dir.path());
    EXPECT_EQ(dialog->projectName(), QString());
}

TEST_F(ProjectSavingDialogTest, OkIsEnabledExactlyWhenBothFieldsHoldText)
{
    auto dialog = open();
    QLineEdit *path = field(dialog.get(), "path");
    QLineEdit *name = field(dialog.get(), "name");
    QPushButton *ok = button(dialog.get(), "ok");
    // A path and no name.
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(name, QStringLiteral("p"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog->projectName(), QStringLiteral("p"));
    clear(path);
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(path, QStringLiteral("/"));
    EXPECT_TRUE(ok->isEnabled());
    clear(name);
    EXPECT_FALSE(ok->isEnabled());
    // Setting the name from code must enable the button too, so its state cannot hang on signals
    // sent for typing alone, such as textEdited.
    dialog->setProjectName(QStringLiteral("Liver"));
    EXPECT_TRUE(ok->isEnabled());
}

TEST_F(ProjectSavingDialogTest, TheFolderDialogSetsThePathWhenAcceptedAndKeepsItWhenCancelled)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("projects")));
    const QString chosen = QDir(dir.filePath(QStringLiteral("projects"))).absolutePath();
    auto dialog = open();
    QString startFolder;
    browse(dialog.get(), [&startFolder](QFileDialog *files) {
        // The folder is noted while the file dialog is still up, since the comparison runs after
        // browse() returns and the pointer may be gone by then.
        startFolder = files->directory().absolutePath();
        QTest::keyClick(files, Qt::Key_Escape);
    });
    EXPECT_EQ(startFolder, QDir(dir.path()).absolutePath());
    EXPECT_EQ(dialog->projectPath(), dir.path());

    browse(dialog.get(), [&chosen](QFileDialog *files) { EXPECT_TRUE(zxtest::typeIntoFileDialog(files, chosen)); });
    EXPECT_EQ(QDir(dialog->projectPath()).absolutePath(), chosen);
}

TEST_F(ProjectSavingDialogTest, OkRemembersTheFolderForTheNextDialogAndCancelStoresNothing)
{
    // filePath() just joins the names; the test itself never creates this folder, yet OK is
    // expected to accept and store it.
    const QString other = dir.filePath(QStringLiteral("elsewhere"));
    {
        auto dialog = open();
        QLineEdit *path = field(dialog.get(), "path");
        clear(path);
        QTest::keyClicks(path, other);
        QTest::keyClicks(field(dialog.get(), "name"), QStringLiteral("Kidney"));
        QTest::mouseClick(button(dialog.get(), "cancel"), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(ApplicationSettings::instance().value(parentKey).toString(), dir.path());
    }
    {
        auto dialog = open();
        EXPECT_EQ(dialog->projectPath(), dir.path());
        QLineEdit *path = field(dialog.get(), "path");
        clear(path);
        QTest::keyClicks(path, other);
        QTest::keyClicks(field(dialog.get(), "name"), QStringLiteral("Kidney"));
        QTest::mouseClick(button(dialog.get(), "ok"), Qt::LeftButton);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->projectName(), QStringLiteral("Kidney"));
        EXPECT_EQ(ApplicationSettings::instance().value(parentKey).toString(), other);
    }
    // A fresh dialog picks up the stored folder, while the name typed before is not carried over.
    auto next = open();
    EXPECT_EQ(next->projectPath(), other);
    EXPECT_EQ(next->projectName(), QString());
}
