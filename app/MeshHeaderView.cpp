#include "app/MeshHeaderView.h"

#include <QCheckBox>

MeshHeaderView::MeshHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent), m_checkBox(new QCheckBox(tr("Name"), this))
{
    m_checkBox->setObjectName(QStringLiteral("MeshHeaderView_checkBox"));
    connect(m_checkBox, &QCheckBox::clicked, this, &MeshHeaderView::checkBoxClicked);
    connect(m_checkBox, &QCheckBox::clicked, this, &MeshHeaderView::allVisibleClicked);
    connect(this, &QHeaderView::sectionResized, this, &MeshHeaderView::handleSectionResized);
    setSectionsMovable(false);
}

void MeshHeaderView::setCheckState(Qt::CheckState state)
{
    m_checkBox->setCheckState(state);
}

void MeshHeaderView::checkBoxClicked(bool)
{
    if (m_checkBox->checkState() == Qt::PartiallyChecked)
        m_checkBox->setCheckState(Qt::Checked);
}

void MeshHeaderView::handleSectionResized(int index, int, int)
{
    if (isSectionHidden(index))
        return;
    // The box lies over the name column whichever section changed: a rebuild resizes the volume
    // and colour columns last, and the colour column's width left room for one character.
    m_checkBox->setGeometry(5, 0, sectionSize(0), height());
}
