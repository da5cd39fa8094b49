#pragma once

// Registers every compiled-in resource file (icons, shaders, style sheet) with the toolkit. The
// resources live in a static library, so nothing registers them unless this runs; it is cheap to
// call again and safe from any thread.
void initBuiltInResources();
