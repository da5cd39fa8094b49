#pragma once

// The polymorphic base of every undo record; owned by the UndoStep that holds it.
class UndoData {
public:
    virtual ~UndoData();
};
