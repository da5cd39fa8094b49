/*
 * Collects the folder, file name, suffix and frame rate for a recording. The caller sets the
 * defaults and the proposed name, runs exec() and then reads the getters. Both forms of the dialog
 * choose the file in runFileDialog(), which writes the members after a file was accepted, so
 * cancelling it keeps the earlier values. In the full form the members hold the truth, and the
 * edits are refilled from them after a change.
 */
#include "scene/tools/RecordSettings.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// These limits apply to a rate typed into the form; setFramesPerSecond stores its value unchecked.
constexpr int minimumFps = 10;
constexpr int maximumFps = 60;

// "avi" of "AVI (*.avi)".
QString filterExtension(const QString &filter)
{
    // Takes the first "*." pattern: "MP4 (*.mp4)" gives "mp4", and a filter without such a pattern
    // gives an empty string.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool isVideoExtension(const QString &suffix)
{
    const QString lower = suffix.toLower();
    return lower == QLatin1String("avi") || lower == QLatin1String("mp4");
}

} // namespace

RecordSettings::RecordSettings(QWidget *parent) : QDialog(parent) {}

// The file name and the choice of form are left as they are, so they can be set before or after
// this call.
void RecordSettings::setDefaults()
{
    m_framesPerSecond = 24;
    m_bitRate = 10000000;
    m_folder.clear();
    m_suffix = QStringLiteral("avi");
}

int RecordSettings::exec()
{
    // In the short form this dialog is never shown itself. accept() and reject() still set its
    // result and emit its signals, so listeners see the same outcome as from the full form.
    if (!m_fullDialog) {
        if (runFileDialog()) {
            accept();
            return 1;
        }
        reject();
        return 0;
    }
    // The widgets are built on the first full run and reused later; building them again would
    // connect the slots twice.
    if (!layout()) {
        auto *column = new QVBoxLayout(this);
        column->addWidget(new QLabel(tr("Path to files"), this));
        auto *pathRow = new QHBoxLayout;
        m_folderEdit = new QLineEdit(this);
        m_folderEdit->setReadOnly(true);
        m_browseButton = new QPushButton(tr("..."), this);
        pathRow->addWidget(m_folderEdit);
        pathRow->addWidget(m_browseButton);
        column->addLayout(pathRow);
        auto *fpsRow = new QHBoxLayout;
        fpsRow->addWidget(new QLabel(tr("FPS"), this), 0, Qt::AlignLeft);
        m_fpsEdit = new QLineEdit(this);
        fpsRow->addWidget(m_fpsEdit, 0, Qt::AlignRight);
        column->addLayout(fpsRow);
        auto *buttonRow = new QHBoxLayout;
        buttonRow->setAlignment(Qt::AlignRight);
        m_okButton = new QPushButton(tr("OK"), this);
        m_cancelButton = new QPushButton(tr("Cancel"), this);
        buttonRow->addWidget(m_okButton);
        buttonRow->addWidget(m_cancelButton);
        column->addLayout(buttonRow);
        for (QPushButton *button : {m_okButton, m_cancelButton, m_browseButton})
            connect(button, &QPushButton::clicked, this, &RecordSettings::slotAction);
        connect(m_fpsEdit, &QLineEdit::editingFinished, this, &RecordSettings::slotEditingFinished);
    }
    refreshEdits();
    return QDialog::exec();
}

bool RecordSettings::runFileDialog()
{
    auto *dialog = new QFileDialog(this, QString(), QString(), QString());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters{tr("AVI (*.avi)"), tr("MP4 (*.mp4)")};
    dialog->setNameFilters(filters);
    if (!m_suffix.isEmpty()) {
        const QString suffix = m_suffix.toLower();
        for (const QString &filter : filters) {
            // Searches the whole filter text in lower case, so the suffix "AVI" finds "AVI
            // (*.avi)". Without a match the dialog keeps its own initial filter.
            if (filter.toLower().contains(suffix)) {
                dialog->selectNameFilter(filter);
                break;
            }
        }
    }
    if (!m_folder.isEmpty())
        dialog->setDirectory(m_folder);
    if (!m_fileName.isEmpty())
        dialog->selectFile(m_fileName);
    const bool chosen = dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
    if (chosen) {
        const QFileInfo file(dialog->selectedFiles().first());
        m_fileName = file.fileName();
        m_folder = file.absolutePath();
        // The suffix is what follows the last dot. "walk.v2" gives "v2", which is no video
        // extension, so with the MP4 filter the name becomes "walk.v2.mp4" and the suffix "mp4".
        // "walk.MP4" stays as typed, because the check ignores case.
        m_suffix = file.suffix();
        // The container is chosen by the extension: a name without a video one (the proposed
        // time-stamped name has none) gets that of the chosen filter.
        if (!isVideoExtension(m_suffix)) {
            const QString extension = filterExtension(dialog->selectedNameFilter());
            if (!extension.isEmpty()) {
                m_fileName += QLatin1Char('.') + extension;
                m_suffix = extension;
            }
        }
    }
    dialog->deleteLater();
    return chosen;
}

// The edits are null until the full form has been built, hence the checks.
void RecordSettings::refreshEdits()
{
    if (m_folderEdit)
        m_folderEdit->setText(m_folder);
    if (m_fpsEdit)
        m_fpsEdit->setText(QString::number(m_framesPerSecond));
}

void RecordSettings::slotAction(bool)
{
    // The three buttons share this slot, and the sender tells them apart.
    QObject *button = sender();
    if (button == m_browseButton) {
        QFileDialog dialog(this);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        if (!m_folder.isEmpty())
            dialog.setDirectory(m_folder);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            m_folder = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
        refreshEdits();
    } else if (button == m_okButton) {
        // If the file dialog is shown and cancelled, nothing is accepted and the form stays open.
        if (!QFileInfo(m_folder).suffix().isEmpty() || runFileDialog())
            accept();
    } else if (button == m_cancelButton) {
        reject();
    }
}

void RecordSettings::slotEditingFinished()
{
    if (sender() != m_fpsEdit)
        return;
    // Not a number counts as 0.
    m_framesPerSecond = std::clamp(m_fpsEdit->text().toInt(), minimumFps, maximumFps);
    // Puts the clamped rate back into the field: 5 becomes 10, 120 becomes 60, and "abc" becomes
    // 10.
    refreshEdits();
}
