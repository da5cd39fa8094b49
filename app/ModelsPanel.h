#pragma once

#include <QItemSelection>
#include <QVector>
#include <QWidget>

class MeshesModel;
class MeshHeaderView;
class Opacity;
class QTreeView;
class QVBoxLayout;
class Scene;

// The right-hand column of the main window: the scene's models with name, volume and colour, a
// header box that shows or hides all of them, an opacity slider for the selected models, "Remove"
// in a context menu and a colour dialog on double-click of the colour. The list's selection and
// the scene's selection follow each other.
//
// Rows reach the scene only through model ids the scene still knows: a row whose model has gone
// before the next rebuild selects, reads and changes nothing.
class ModelsPanel : public QWidget {
    Q_OBJECT

public:
    ModelsPanel(Scene *scene, QWidget *parent = nullptr);

    QTreeView *treeView() const { return m_treeView; }
    MeshesModel *meshesModel() const { return m_model; }
    MeshHeaderView *header() const { return m_header; }
    Opacity *opacity() const { return m_opacity; }

    // Opacity p (0 to 100) as a colour alpha, and back, both rounded to the nearest integer.
    static int alphaFromOpacity(int opacity);
    static int opacityFromAlpha(int alpha);

signals:
    void signalVisibleChanged();
    void removeModelsRequested(QVector<int> modelsIds);

public slots:
    void slotOpacityChanged(int newOpacity);
    void slotCheckAll(bool checked);
    void onMeshVisibilityChanged();
    void slotDerive();
    void slotSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void setModelColor(const QModelIndex &index);
    void onCustomContextMenuRequested(const QPoint &pos);

private:
    QVBoxLayout *m_layout;
    Scene *m_scene;
    Opacity *m_opacity;
    QTreeView *m_treeView;
    MeshesModel *m_model;
    MeshHeaderView *m_header;
};
