#pragma once

#include <QWidget>

// A bare widget that reports presses and still lets its parent see them.
class TitleWidget : public QWidget {
    Q_OBJECT
public:
    explicit TitleWidget(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
