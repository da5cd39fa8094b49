#pragma once

// The source of a frame's overlay layers; the layer ids are the implementer's own and reach the
// drawing code only through GLSL::isOverlayLayer.
class GLSLCDSInterface {
public:
    virtual ~GLSLCDSInterface() = default;
    virtual void beginLayer(int layer) = 0;
    virtual void endLayer(int layer) = 0;
    // Asked again after every layer.
    virtual int layerCount() = 0;
    virtual int layerAt(int index) = 0;
};
