/*
 * Keeps the tree of models, the header box and the opacity slider in step with the scene. When the
 * scene reports a change, slotDerive() rebuilds the rows, refreshes the header box and puts the
 * scene's selection back into the tree. In the other direction, slotSelectionChanged() writes the
 * tree's selection to the scene as model ids, and the opacity, colour and check-all slots then
 * edit the models. The scene holds the shared state, so the widgets are refreshed from it.
 */
#include "app/ModelsPanel.h"

#include "app/MeshHeaderView.h"
#include "app/MeshItemDelegate.h"
#include "app/MeshesModel.h"
#include "app/Opacity.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QColorDialog>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

ModelsPanel::ModelsPanel(Scene *scene, QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_scene(scene), m_opacity(nullptr),
      m_treeView(new QTreeView(this)), m_model(nullptr), m_header(nullptr)
{
    setObjectName(QStringLiteral("ModelsPanel"));
    connect(m_scene, &Scene::signalNovel, this, &ModelsPanel::slotDerive);
    setMinimumWidth(300);
    setMaximumWidth(400);

    m_model = new MeshesModel(m_scene, this);
    m_treeView->setObjectName(QStringLiteral("ModelsPanel_tree"));
    m_treeView->setModel(m_model);
    m_treeView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_treeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_treeView->setRootIsDecorated(false);
    m_treeView->setItemDelegate(new MeshItemDelegate(m_treeView));
    m_treeView->setDragEnabled(true);
    m_treeView->setAcceptDrops(true);
    m_treeView->setDropIndicatorShown(true);
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);

    m_header = new MeshHeaderView(m_treeView);
    m_treeView->setHeader(m_header);
    m_header->setStretchLastSection(false);
    m_header->setSectionResizeMode(0, QHeaderView::Stretch);

    connect(m_model, &MeshesModel::meshVisibilityChanged, this, &ModelsPanel::onMeshVisibilityChanged);
    connect(m_header, &MeshHeaderView::allVisibleClicked, this, &ModelsPanel::slotCheckAll);
    // setModel() gives the view a new selection model, so this connection has to come after it and
    // would be lost if another model were set later.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ModelsPanel::slotSelectionChanged);
    connect(m_treeView, &QTreeView::doubleClicked, this, &ModelsPanel::setModelColor);
    connect(m_treeView, &QTreeView::customContextMenuRequested, this, &ModelsPanel::onCustomContextMenuRequested);

    m_opacity = new Opacity(100, this);
    m_opacity->setObjectName(QStringLiteral("ModelsPanel_opacity"));
    m_opacity->hide();
    connect(m_opacity, &Opacity::signalChanged, this, &ModelsPanel::slotOpacityChanged);

    QMargins margins = m_layout->contentsMargins();
    margins.setTop(0);
    m_layout->setContentsMargins(margins);
    m_layout->addWidget(m_treeView);
    m_layout->addWidget(m_opacity);

    onMeshVisibilityChanged();
}

int ModelsPanel::alphaFromOpacity(int opacity)
{
    // Halves round away from zero: 50 gives 127.5 and so 128, and 128 goes back through
    // opacityFromAlpha() as 50.2 and so 50.
    return int(std::lround(float(opacity) * 255.0f / 100.0f));
}

int ModelsPanel::opacityFromAlpha(int alpha)
{
    return int(std::lround(float(alpha) * 100.0f / 255.0f));
}

void ModelsPanel::slotOpacityChanged(int newOpacity)
{
    const int alpha = alphaFromOpacity(newOpacity);
    const QVector<int> selection = m_scene->selection();
    for (int id : selection) {
        const int index = m_scene->indexOf(id);
        if (index < 0 || !m_scene->model(index))
            continue;
        m_scene->model(index)->material().diffuse.setAlpha(alpha);
    }
    // With nothing selected no material was touched, so no redraw is asked for.
    if (!selection.isEmpty())
        m_scene->setDirty();
}

void ModelsPanel::slotCheckAll(bool checked)
{
    for (int i = 0; i < m_scene->count(); ++i)
        m_scene->modelInfo(i).visible = checked;
    m_scene->setDirty();
    // The flags were written straight into the scene, past the item model, so the rows and the
    // header box have to be derived again.
    slotDerive();
}

void ModelsPanel::onMeshVisibilityChanged()
{
    emit signalVisibleChanged();
    int visible = 0;
    const int count = m_scene->count();
    for (int i = 0; i < count; ++i)
        visible += m_scene->modelInfo(i).visible ? 1 : 0;
    // Two visible models out of three give the partial state. An empty scene has visible equal to
    // count as well, hence the test for count > 0, which leaves its box unchecked.
    if (visible > 0 && visible < count)
        m_header->setCheckState(Qt::PartiallyChecked);
    else if (count > 0 && visible == count)
        m_header->setCheckState(Qt::Checked);
    else
        m_header->setCheckState(Qt::Unchecked);
}

void ModelsPanel::slotDerive()
{
    // The rows must match the scene before the selection is restored below, because scene indexes
    // are used there as row numbers.
    m_model->reload();
    for (int column = 0; column < 3; ++column)
        m_treeView->resizeColumnToContents(column);
    onMeshVisibilityChanged();

    // This is a copy on purpose: clearSelection() and select() can run slotSelectionChanged(),
    // which overwrites the scene's selection while the loop is still going through the ids.
    const QVector<int> selection = m_scene->selection();
    if (!selection.isEmpty()) {
        QItemSelectionModel *selectionModel = m_treeView->selectionModel();
        selectionModel->clearSelection();
        for (int id : selection) {
            const int row = m_scene->indexOf(id);
            if (row < 0 || row >= m_model->rowCount())
                continue;
            selectionModel->select(m_model->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    m_opacity->setVisible(!selection.isEmpty());
}

void ModelsPanel::slotSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    // The ids come from the rows themselves: after the scene changed and before the next rebuild
    // a row number no longer names the same model.
    QVector<int> ids;
    const QModelIndexList rows = m_treeView->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows) {
        const int id = m_model->modelIdAt(row);
        if (id >= 0 && m_scene->indexOf(id) >= 0)
            ids.append(id);
    }
    m_scene->setSelection(ids);
    m_scene->setDirty();
    if (ids.isEmpty()) {
        m_opacity->hide();
        return;
    }
    m_opacity->show();
    // With several models selected the slider shows the opacity of the last one in the list.
    // Opacity::setValue() emits no signalChanged, so showing it does not spread that value to the
    // other models.
    const int index = m_scene->indexOf(ids.last());
    if (Model3D *model = m_scene->model(index))
        m_opacity->setValue(opacityFromAlpha(model->material().diffuse.alpha()));
}

void ModelsPanel::setModelColor(const QModelIndex &index)
{
    if (!index.isValid() || index.column() != 2)
        return;
    const QVariant decoration = index.data(Qt::DecorationRole);
    // A row without a colour to show starts the dialog from an invalid QColor rather than failing.
    QColorDialog dialog(decoration.canConvert<QColor>() ? decoration.value<QColor>() : QColor(), this);
    dialog.setObjectName(QStringLiteral("ModelsPanel_colorDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_model->setData(index, dialog.selectedColor(), Qt::DecorationRole);
}

void ModelsPanel::onCustomContextMenuRequested(const QPoint &pos)
{
    if (!m_treeView->indexAt(pos).isValid())
        return;
    // The ids are copied before the menu runs its own event loop, so the request names the models
    // that were selected when the menu opened.
    const QVector<int> selection = m_scene->selection();
    if (selection.isEmpty())
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("ModelsPanel_menu"));
    QAction *remove = menu.addAction(tr("Remove"));
    remove->setObjectName(QStringLiteral("ModelsPanel_remove"));
    if (menu.exec(m_treeView->viewport()->mapToGlobal(pos)) == remove)
        emit removeModelsRequested(selection);
}
