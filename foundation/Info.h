#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A translucent overlay panel with a reddish text and a small close button; hidden until a text
// is shown.
class Info : public QWidget {
    Q_OBJECT
public:
    explicit Info(QWidget *parent = nullptr);

    // Text size in pixels; the close button follows it at two thirds.
    void setFontSize(int size);
    void showText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void slotClose(bool checked);

private:
    QLabel *m_label = nullptr;
    QToolButton *m_closeButton = nullptr;
};
