#pragma once

// The toolkit's JPEG, JPEG-LS and RLE decoders, registered by main before any frame is decoded
// and removed after the cache that holds decoded frames is gone. Both calls may be repeated;
// only the first of each has an effect until the other one is called.
void registerDicomDecoders();
void cleanupDicomDecoders();
