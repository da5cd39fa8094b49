/*
 * Replaces or frees the single record that a step owns.
 */
#include "foundation/UndoStep.h"

UndoStep::UndoStep(int serial)
    : m_serial(serial)
{
}

void UndoStep::setData(UndoData *data)
{
    // Resetting to the pointer already held would delete the record and leave it dangling.
    if (data != m_data.get())
        m_data.reset(data);
}

void UndoStep::deleteData()
{
    m_data.reset();
}
