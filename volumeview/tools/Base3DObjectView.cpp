/*
 * Supplies the default answer: a view counts as no volume view unless it overrides isVolumeView.
 */
#include "volumeview/tools/Base3DObjectView.h"

Base3DObjectView::~Base3DObjectView() = default;

bool Base3DObjectView::isVolumeView() const { return false; }
