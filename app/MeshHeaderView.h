#pragma once

#include <QHeaderView>

class QCheckBox;

// The model list's header: a check box over the name column that shows or hides all models.
// A click never leaves the box partly checked.
class MeshHeaderView : public QHeaderView {
    Q_OBJECT

public:
    explicit MeshHeaderView(QWidget *parent = nullptr);

    void setCheckState(Qt::CheckState state);
    QCheckBox *checkBox() const { return m_checkBox; }

signals:
    void allVisibleClicked(bool checked);

public slots:
    void handleSectionResized(int index, int oldSize, int newSize);
    void checkBoxClicked(bool checked);

private:
    QCheckBox *m_checkBox;
};
