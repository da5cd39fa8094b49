#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// Chooses where a recording goes: by default only a file dialog, in its full form a dialog with
// the folder, a browse button and the frame rate, which asks for a file when OK is pressed
// without one.
class RecordSettings : public QDialog {
    Q_OBJECT
public:
    explicit RecordSettings(QWidget *parent = nullptr);

    // 24 frames per second, 10000000 bit/s, no folder, AVI files.
    void setDefaults();
    void setFileName(const QString &name) { m_fileName = name; }
    void setFullDialog(bool full) { m_fullDialog = full; }
    void setFramesPerSecond(int fps) { m_framesPerSecond = fps; }
    void setBitRate(int bitRate) { m_bitRate = bitRate; }

    int framesPerSecond() const { return m_framesPerSecond; }
    int bitRate() const { return m_bitRate; }
    QString folder() const { return m_folder; }
    QString fileName() const { return m_fileName; }
    QString suffix() const { return m_suffix; }

    // 1 when a file was chosen, 0 when cancelled. Without the full form only the file dialog
    // shows.
    int exec() override;

public slots:
    void slotAction(bool checked);
    void slotEditingFinished();

private:
    bool runFileDialog();
    void refreshEdits();

    int m_framesPerSecond = 15;
    int m_bitRate = 2000000;
    QString m_folder;
    QString m_fileName;
    QString m_suffix;
    bool m_fullDialog = false;
    QLineEdit *m_folderEdit = nullptr;
    QLineEdit *m_fpsEdit = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_browseButton = nullptr;
};
