#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Names a new segmentation project and the folder it is saved in. The folder chosen last is
// remembered for the next dialog.
class ProjectSavingDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProjectSavingDialog(QWidget *parent = nullptr);

    QString projectPath() const;
    QString projectName() const;
    void setProjectName(const QString &name);

private slots:
    void chooseProjectDir();
    void onOkBtn();
    void updateOkBtn();

private:
    QLineEdit *m_pathEdit = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QPushButton *m_okButton = nullptr;
};
