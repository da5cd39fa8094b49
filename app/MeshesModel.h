#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QVector>

#include <memory>
#include <vector>

class Scene;

// The item model of the model list: one row per model of the scene, in the scene's order, with
// the columns name (with a visibility check box), volume in millilitres and colour. Edits go
// straight into the scene. Rows are dragged as "Halcyte/scene/ModelId": a big-endian unsigned
// 32-bit count followed by that many big-endian signed 32-bit model ids.
//
// Rows hold model ids only; every value is read from the scene when asked, and a row whose id
// the scene no longer knows (until the next reload) shows nothing and changes nothing.
class MeshesModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum ItemKind { GroupItem = 0, ModelItem = 1 };
    enum VisibilityChange { Show, Hide, Toggle };

    static const char *const mimeType;

    MeshesModel(Scene *scene, QObject *parent = nullptr);
    ~MeshesModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Rebuilds the rows from the scene.
    void reload();

    // Every model row below parent (all rows for the root) shown, hidden or toggled.
    void setVisibility(const QModelIndex &parent, VisibilityChange change);

    // The models whose mesh file could not be read, each with the reason: their rows say so in
    // place of a volume. Replaces the previous set.
    // The volume column's text of a scene model: its volume, or that its mesh could not be read.
    QString volumeText(int sceneIndex) const;
    void setUnreadModels(const QHash<int, QString> &reasons);

    // The model id of a row, or -1 for a group row or an invalid index.
    int modelIdAt(const QModelIndex &index) const;

    // The drag payload of a list of ids, and the ids of a payload. A payload that is too short
    // for its count, or shorter than a count, reads as no ids; nothing is reserved from the
    // count, so an absurd count costs nothing.
    static QByteArray encodeIds(const QVector<int> &ids);
    static QVector<int> decodeIds(const QByteArray &payload);

signals:
    void meshVisibilityChanged();
    void meshesMove(QVector<int> ids, int afterId);

private:
    struct Item {
        int kind = GroupItem;
        int id = -1;
        Item *parent = nullptr;
        std::vector<std::unique_ptr<Item>> children;

        int row() const;
    };

    Item *itemOf(const QModelIndex &index) const;
    // The scene index of a model row, or -1 when the row is no model the scene knows.
    int sceneIndexOf(const Item *item) const;
    void setVisibility(Item *item, VisibilityChange change);

    std::unique_ptr<Item> m_root;
    Scene *m_scene;
    QHash<int, QString> m_unread;
};
