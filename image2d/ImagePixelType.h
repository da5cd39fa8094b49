#pragma once

// Pixel type codes of 2-D images and the rules that go with them. Header-only so that the frame
// records of a series can name an image's pixel type without linking the image library.

enum ImagePixelType : int {
    ImagePixelNone = 0,
    ImagePixelInt8 = 1,
    ImagePixelUInt8 = 2,
    ImagePixelInt16 = 3,
    ImagePixelUInt16 = 4,
    // The two 32-bit types hold 20-bit values (see imagePixelMinimum / imagePixelMaximum).
    ImagePixelInt32 = 5,
    ImagePixelUInt32 = 6,
    ImagePixelRgb = 7,
};

inline constexpr bool isValidPixelType(int type) { return type >= 1 && type <= 7; }

inline constexpr bool isGreyPixelType(int type) { return type >= 1 && type <= 6; }

inline constexpr int bytesPerPixel(int type)
{
    switch (type) {
    case ImagePixelInt8:
    case ImagePixelUInt8: return 1;
    case ImagePixelInt16:
    case ImagePixelUInt16: return 2;
    case ImagePixelInt32:
    case ImagePixelUInt32: return 4;
    case ImagePixelRgb: return 3;
    default: return 0;
    }
}

inline constexpr int channelCountOfType(int type)
{
    return isGreyPixelType(type) ? 1 : (type == ImagePixelRgb ? 3 : 0);
}

// Smallest and largest value a pixel (one channel for RGB) may hold; 0 for invalid types.
inline constexpr int imagePixelMinimum(int type)
{
    switch (type) {
    case ImagePixelInt8: return -128;
    case ImagePixelInt16: return -32768;
    case ImagePixelInt32: return -524288;
    default: return 0;
    }
}

inline constexpr int imagePixelMaximum(int type)
{
    switch (type) {
    case ImagePixelInt8: return 127;
    case ImagePixelUInt8:
    case ImagePixelRgb: return 255;
    case ImagePixelInt16: return 32767;
    case ImagePixelUInt16: return 65535;
    case ImagePixelInt32: return 524287;
    case ImagePixelUInt32: return 1048575;
    default: return 0;
    }
}

// The pixel type of a DICOM pixel format; pixelRepresentation 0 is unsigned, anything else signed.
inline constexpr ImagePixelType pixelTypeFromFormat(int samplesPerPixel, int bitsAllocated,
                                                    int pixelRepresentation)
{
    if (samplesPerPixel == 1) {
        const bool isSigned = pixelRepresentation != 0;
        switch (bitsAllocated) {
        case 8: return isSigned ? ImagePixelInt8 : ImagePixelUInt8;
        case 16: return isSigned ? ImagePixelInt16 : ImagePixelUInt16;
        case 32: return isSigned ? ImagePixelInt32 : ImagePixelUInt32;
        default: return ImagePixelNone;
        }
    }
    if (samplesPerPixel == 3 && bitsAllocated == 8)
        return ImagePixelRgb;
    return ImagePixelNone;
}
