#pragma once

#include "foundation/UndoData.h"

#include <QtGlobal>

#include <memory>

// One entry of an undo or redo list: the kind of the record held (which decides who undoes it),
// the owned record and a serial number.
class UndoStep {
public:
    // Record kinds and their owners.
    enum Kind {
        SceneModelData = 0,
        SceneModelId = 1,
        SceneAll = 2,
        KnifeVertices = 3,
        KnifeExists = 4,
        KnifeInfo = 5,
        PolygonalRuler = 6,
        LinearRuler = 7,
        Markers = 8,
    };

    explicit UndoStep(int serial);
    UndoStep(const UndoStep &) = delete;
    UndoStep &operator=(const UndoStep &) = delete;

    int kind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }
    UndoData *data() const { return m_data.get(); }
    // Deletes the record held so far and takes ownership of the new one.
    void setData(UndoData *data);
    void deleteData();
    int serial() const { return m_serial; }

private:
    qint32 m_kind = 0;
    // Owned, so a step deleted without deleteData() still frees its record.
    std::unique_ptr<UndoData> m_data;
    qint32 m_serial;
};
