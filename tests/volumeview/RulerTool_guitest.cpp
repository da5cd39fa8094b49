#include "tests/volumeview/PanelTestSupport.h"
