/*
 * Presents the scene's models to item views as a tree whose items hold only ids, one per model
 * under a hidden root, in scene order. Name, visibility, colour and volume are looked up in the
 * scene on each request, so nothing is copied here, but a model added, removed or moved in the
 * scene needs a reload. A drag carries ids as a small binary payload; the drop decodes it, moves
 * the models in the scene and reloads. Indexes hold raw item pointers, so one taken before a
 * reload must not be used after it.
 */
#include "app/MeshesModel.h"

#include "mesh/gl/MeshGeometry.h"
#include "scene/Model3D.h"
#include "scene/Scene.h"

#include <QColor>
#include <QMimeData>
#include <QtEndian>

const char *const MeshesModel::mimeType = "Halcyte/scene/ModelId";

// Searches the parent's children for itself, so the cost grows with the row; the root, which has
// no parent, gives 0.
int MeshesModel::Item::row() const
{
    if (!parent)
        return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this)
            return int(i);
    return 0;
}

MeshesModel::MeshesModel(Scene *scene, QObject *parent) : QAbstractItemModel(parent), m_scene(scene)
{
    reload();
}

MeshesModel::~MeshesModel() = default;

// Needs a scene and a valid scene index. An unread model says so rather than showing a figure; one
// without geometry shows 0.00 ml.
QString MeshesModel::volumeText(int sceneIndex) const
{
    if (m_unread.contains(m_scene->modelInfo(sceneIndex).id))
        return tr("Not read");
    const Model3D *model = m_scene->model(sceneIndex);
    const MeshGeometry *geometry = model ? model->geometry() : nullptr;
    const double volume = geometry ? double(geometry->volume()) : 0.0;
    return tr("%1 ml").arg(volume, 0, 'f', 2);
}

// Keys are model ids, not rows, so the marks survive a reload, and each call replaces the whole
// earlier set. Rows stay the same, so dataChanged is enough; it is held back for an empty list,
// which has no cells to name.
void MeshesModel::setUnreadModels(const QHash<int, QString> &reasons)
{
    m_unread = reasons;
    const int rows = rowCount();
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
}

// Destroys the old items, so it must stay between the reset calls that make views drop their
// indexes. The root is made even without a scene, because itemOf falls back on it.
void MeshesModel::reload()
{
    beginResetModel();
    m_root = std::make_unique<Item>();
    if (m_scene) {
        for (int i = 0; i < m_scene->count(); ++i) {
            auto item = std::make_unique<Item>();
            item->kind = ModelItem;
            item->id = m_scene->modelId(i);
            item->parent = m_root.get();
            m_root->children.push_back(std::move(item));
        }
    }
    endResetModel();
}

MeshesModel::Item *MeshesModel::itemOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Item *>(index.internalPointer()) : m_root.get();
}

// Gives -1 for a group, for an id the scene no longer knows and for an entry without a model, so a
// caller with an index of 0 or more may use the scene's model there without a null test.
int MeshesModel::sceneIndexOf(const Item *item) const
{
    if (!m_scene || !item || item->kind != ModelItem)
        return -1;
    const int index = m_scene->indexOf(item->id);
    if (index < 0 || !m_scene->model(index))
        return -1;
    return index;
}

int MeshesModel::modelIdAt(const QModelIndex &index) const
{
    const Item *item = index.isValid() ? itemOf(index) : nullptr;
    return item && item->kind == ModelItem ? item->id : -1;
}

QModelIndex MeshesModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    Item *item = itemOf(parent);
    return createIndex(row, column, item->children[size_t(row)].get());
}

// The root is not exposed to views, so a top-level item reports an invalid parent.
QModelIndex MeshesModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    Item *parentItem = itemOf(index)->parent;
    if (!parentItem || parentItem == m_root.get())
        return QModelIndex();
    return createIndex(parentItem->row(), 0, parentItem);
}

int MeshesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(itemOf(parent)->children.size());
}

int MeshesModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant MeshesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !m_scene)
        return QVariant();
    const Item *item = itemOf(index);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: {
        const int sceneIndex = sceneIndexOf(item);
        if (sceneIndex < 0)
            return QVariant();
        // The reason shows as the tooltip in each column, while the text changes only in the
        // volume column: the name stays readable.
        const auto unread = m_unread.constFind(item->id);
        if (unread != m_unread.constEnd() && (role == Qt::ToolTipRole || column == 1))
            return role == Qt::ToolTipRole ? *unread : tr("Not read");
        if (column == 0)
            return m_scene->modelInfo(sceneIndex).name;
        if (column == 1)
            return volumeText(sceneIndex);
        return QVariant();
    }
    case Qt::DecorationRole: {
        const int sceneIndex = sceneIndexOf(item);
        if (column != 2 || sceneIndex < 0)
            return QVariant();
        return m_scene->model(sceneIndex)->material().diffuse;
    }
    case Qt::TextAlignmentRole:
        if (column == 1)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::CheckStateRole: {
        const int sceneIndex = sceneIndexOf(item);
        if (column != 0 || sceneIndex < 0)
            return QVariant();
        return m_scene->modelInfo(sceneIndex).visible ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::UserRole:
        return item->kind == ModelItem ? QVariant(item->id) : QVariant();
    case Qt::UserRole + 1:
        return item->kind == GroupItem ? QVariant(item->id) : QVariant();
    default:
        return QVariant();
    }
}

bool MeshesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    Item *item = itemOf(index);
    const int sceneIndex = sceneIndexOf(item);
    if (sceneIndex < 0)
        return false;
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == 0) {
        // Only a full check counts as visible; a partly checked value hides the model.
        m_scene->modelInfo(sceneIndex).visible = value.toInt() == Qt::Checked;
        m_scene->setDirty();
        emit meshVisibilityChanged();
        emit dataChanged(index, index);
        const QModelIndex parentIndex = index.parent();
        emit dataChanged(parentIndex, parentIndex);
        return true;
    }
    if (role == Qt::DecorationRole && column == 2) {
        // The chosen colour loses its own alpha: opaque red on a model with alpha 128 is passed on
        // as red with 128.
        QColor color = value.value<QColor>();
        color.setAlpha(m_scene->model(sceneIndex)->material().diffuse.alpha());
        m_scene->setModelColor(sceneIndex, color);
        emit dataChanged(index, index);
        return true;
    }
    if (role == Qt::EditRole && column == 0) {
        m_scene->modelInfo(sceneIndex).name = value.toString();
        return true;
    }
    return false;
}

QVariant MeshesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        // The header's check box carries the name column's title.
        return QString();
    case 1:
        return tr("Volume");
    case 2:
        return tr("Color");
    default:
        return QVariant();
    }
}

// The base class collects only roles below Qt::UserRole, so the model id is added by hand.
QMap<int, QVariant> MeshesModel::itemData(const QModelIndex &index) const
{
    QMap<int, QVariant> roles = QAbstractItemModel::itemData(index);
    if (index.isValid() && itemOf(index)->kind == ModelItem)
        roles.insert(Qt::UserRole, itemOf(index)->id);
    return roles;
}

QStringList MeshesModel::mimeTypes() const
{
    return {QString::fromLatin1(mimeType)};
}

// Writes a big-endian count and then four bytes per id: 7 and 9 give 12 bytes, 00 00 00 02, 00 00
// 00 07, 00 00 00 09.
QByteArray MeshesModel::encodeIds(const QVector<int> &ids)
{
    QByteArray payload(4 + 4 * ids.size(), Qt::Uninitialized);
    uchar *out = reinterpret_cast<uchar *>(payload.data());
    qToBigEndian<quint32>(quint32(ids.size()), out);
    for (int k = 0; k < ids.size(); ++k)
        qToBigEndian<qint32>(qint32(ids.at(k)), out + 4 + 4 * k);
    return payload;
}

QVector<int> MeshesModel::decodeIds(const QByteArray &payload)
{
    if (payload.size() < 4)
        return {};
    const uchar *in = reinterpret_cast<const uchar *>(payload.constData());
    // A 12-byte payload has room for (12 - 4) / 4 = 2 ids, so a count of 3 gives an empty list.
    // The test comes before reserve, so a huge count cannot ask for memory.
    const quint32 count = qFromBigEndian<quint32>(in);
    // The ids are read one by one as far as the bytes go; a count the payload cannot hold
    // means the payload is not whole.
    if (quint64(count) > quint64(payload.size() - 4) / 4)
        return {};
    QVector<int> ids;
    ids.reserve(int(count));
    for (quint32 k = 0; k < count; ++k)
        ids.append(qFromBigEndian<qint32>(in + 4 + 4 * k));
    return ids;
}

// A selected row can give one index per cell, so repeated ids are dropped; the order of first
// occurrences is kept. The caller takes over the returned object.
QMimeData *MeshesModel::mimeData(const QModelIndexList &indexes) const
{
    QVector<int> ids;
    for (const QModelIndex &index : indexes) {
        const int id = modelIdAt(index);
        if (id >= 0 && !ids.contains(id))
            ids.append(id);
    }
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(mimeType), encodeIds(ids));
    return data;
}

bool MeshesModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    return data && data->hasFormat(QString::fromLatin1(mimeType));
}

bool MeshesModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                               const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (action == Qt::IgnoreAction)
        return true;
    if (!m_scene)
        return false;
    // Ids the scene does not know (a payload from elsewhere, or a model removed meanwhile)
    // move nothing.
    QVector<int> ids;
    for (int id : decodeIds(data->data(QString::fromLatin1(mimeType))))
        if (m_scene->indexOf(id) >= 0 && !ids.contains(id))
            ids.append(id);
    // A negative row means the drop did not fall between rows, and the models go to the end: with
    // five models, -1 gives 5, 2 stays 2 and 9 becomes 5.
    const int target = row < 0 ? m_scene->count() : qMin(row, m_scene->count());
    if (!ids.isEmpty())
        m_scene->moveModels(ids, target);
    reload();
    return true;
}

Qt::DropActions MeshesModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions MeshesModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::ItemFlags MeshesModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 0)
        flags |= Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    // A model can be dragged but not dropped on, so a drop cannot put one model under another.
    const Item *item = itemOf(index);
    if (item->kind == ModelItem)
        flags |= Qt::ItemIsDragEnabled;
    else
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

// Changes the whole subtree first, then marks the scene and notifies views once, not per model.
void MeshesModel::setVisibility(const QModelIndex &parent, VisibilityChange change)
{
    setVisibility(itemOf(parent), change);
    if (m_scene)
        m_scene->setDirty();
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

void MeshesModel::setVisibility(Item *item, VisibilityChange change)
{
    const int sceneIndex = sceneIndexOf(item);
    if (sceneIndex >= 0) {
        bool &visible = m_scene->modelInfo(sceneIndex).visible;
        // Toggling flips each model on its own: one shown and one hidden become hidden and shown.
        visible = change == Show ? true : change == Hide ? false : !visible;
    }
    for (const std::unique_ptr<Item> &child : item->children)
        setVisibility(child.get(), change);
}
