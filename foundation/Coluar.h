#pragma once

#include <QColor>
#include <QWidget>

class QToolButton;

// A square colour button: shows the colour as a framed swatch over a darker background (so that
// a translucent colour stays visible) and lets the user pick another one.
class Coluar : public QWidget {
    Q_OBJECT
public:
    explicit Coluar(QWidget *parent = nullptr);
    Coluar(const QColor &color, QWidget *parent = nullptr);
    Coluar(const QColor &color, bool alphaEnabled, QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    // Changes the colour without emitting signalChanged.
    void setColor(const QColor &color);

signals:
    void signalChanged(QColor newColor);

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void slotClick(bool click);

private:
    void updateSwatch(const QSize &size);

    QColor m_color;
    QToolButton *m_button = nullptr;
    bool m_alphaEnabled = true;
};
