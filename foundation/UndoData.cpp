/*
 * Defines the destructor out of line, which gives the vtable one home.
 */
#include "foundation/UndoData.h"

UndoData::~UndoData() = default;
