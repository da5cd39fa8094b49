/*
 * Asks for a folder and a project name and lets the user confirm once both are filled in. The
 * folder field starts from the stored setting and can be typed or picked in a folder dialog; edits
 * of either field run updateOkBtn(). Confirming stores the folder before the dialog closes, and
 * the caller then reads projectPath() and projectName().
 */
#include "app/ProjectSavingDialog.h"

#include "foundation/ApplicationSettings.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString lastParentPathKey = QStringLiteral("General/Last_saved_parent_project_path");
}

ProjectSavingDialog::ProjectSavingDialog(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Save segmentation project"));

    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setObjectName(QStringLiteral("ProjectSavingDialog_path"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("ProjectSavingDialog_name"));
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setObjectName(QStringLiteral("ProjectSavingDialog_ok"));
    m_okButton->setDefault(true);
    // The buttons and labels made without a parent get this dialog as their parent, and owner,
    // when their layouts join the main one.
    auto *browse = new QPushButton(tr("..."));
    browse->setObjectName(QStringLiteral("ProjectSavingDialog_browse"));
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("ProjectSavingDialog_cancel"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Project path")));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathEdit);
    pathRow->addWidget(browse);
    layout->addLayout(pathRow);
    layout->addWidget(new QLabel(tr("Project name")));
    layout->addWidget(m_nameEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The text is set before the connections exist, so updateOkBtn() has to be called by hand
    // below to give the OK button its first state.
    m_pathEdit->setText(ApplicationSettings::instance().value(lastParentPathKey).toString());

    connect(m_pathEdit, &QLineEdit::textChanged, this, &ProjectSavingDialog::updateOkBtn);
    connect(m_nameEdit, &QLineEdit::textChanged, this, &ProjectSavingDialog::updateOkBtn);
    connect(browse, &QPushButton::clicked, this, &ProjectSavingDialog::chooseProjectDir);
    connect(m_okButton, &QPushButton::clicked, this, &ProjectSavingDialog::onOkBtn);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    updateOkBtn();
    // The height is fixed from the finished layout, so this comes last; the width can still be
    // changed for long paths.
    setFixedHeight(sizeHint().height());
}

QString ProjectSavingDialog::projectPath() const
{
    return m_pathEdit->text();
}

QString ProjectSavingDialog::projectName() const
{
    return m_nameEdit->text();
}

void ProjectSavingDialog::setProjectName(const QString &name)
{
    // The change of text also runs updateOkBtn(), so a name set from code can enable the OK
    // button.
    m_nameEdit->setText(name);
}

void ProjectSavingDialog::chooseProjectDir()
{
    QFileDialog dialog(this, tr("Directory to save project"), m_pathEdit->text());
    dialog.setObjectName(QStringLiteral("ProjectSavingDialog_folderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty() && !chosen.first().isEmpty())
        m_pathEdit->setText(chosen.first());
}

void ProjectSavingDialog::onOkBtn()
{
    // The folder is stored on confirmation, so cancelling leaves the remembered one as it was.
    ApplicationSettings::instance().setValue(lastParentPathKey, m_pathEdit->text());
    accept();
}

void ProjectSavingDialog::updateOkBtn()
{
    // The test is for empty text alone: a folder that does not exist, or a name of blanks, still
    // enables the button.
    m_okButton->setEnabled(!m_pathEdit->text().isEmpty() && !m_nameEdit->text().isEmpty());
}
