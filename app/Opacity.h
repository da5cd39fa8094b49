#pragma once

#include <QWidget>

class QLabel;
class QSlider;

// Label and slider of the selected models' opacity, 0 to 100. Only the user's moves of the
// slider emit signalChanged; setValue does not.
class Opacity : public QWidget {
    Q_OBJECT

public:
    explicit Opacity(QWidget *parent = nullptr);
    Opacity(int value, QWidget *parent);

    void setValue(int value);
    int value() const;
    QSlider *slider() const { return m_slider; }
    QLabel *label() const { return m_label; }

signals:
    void signalChanged(int newOpacity);

public slots:
    void slotValueChanged(int val);

private:
    QLabel *m_label;
    QSlider *m_slider;
};
