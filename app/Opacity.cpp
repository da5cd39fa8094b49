/*
 * Shows an opacity as a slider with a text above it. Slider moves and calls from code both go
 * through setValue(), which keeps the two alike; slotValueChanged() then adds the signal.
 */
#include "app/Opacity.h"

#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

Opacity::Opacity(QWidget *parent) : Opacity(100, parent) {}

Opacity::Opacity(int value, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this)), m_slider(new QSlider(Qt::Horizontal, this))
{
    m_slider->setObjectName(QStringLiteral("Opacity_slider"));
    connect(m_slider, &QSlider::valueChanged, this, &Opacity::slotValueChanged);
    m_slider->setRange(0, 100);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_slider);
    setValue(value);
}

void Opacity::setValue(int value)
{
    m_label->setText(tr("Opacity %1%").arg(value));
    // The slot is disconnected while the slider moves, otherwise a value set from code would come
    // back as signalChanged.
    disconnect(m_slider, &QSlider::valueChanged, this, &Opacity::slotValueChanged);
    m_slider->setValue(value);
    connect(m_slider, &QSlider::valueChanged, this, &Opacity::slotValueChanged);
}

int Opacity::value() const
{
    return m_slider->value();
}

void Opacity::slotValueChanged(int val)
{
    setValue(val);
    emit signalChanged(val);
}
