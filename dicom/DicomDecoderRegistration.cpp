/*
 * Adds and removes the toolkit's three decoder families as one unit. A flag under a shared mutex
 * turns repeated or concurrent calls into no-ops, and cleanup resets it so that registration can
 * run again. The mutex does not cover decoding itself.
 */
#include "dicom/DicomDecoderRegistration.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <mutex>

static std::mutex s_registrationMutex;
static bool s_registered = false;

void registerDicomDecoders()
{
    std::lock_guard<std::mutex> lock(s_registrationMutex);
    if (s_registered)
        return;
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    s_registered = true;
}

void cleanupDicomDecoders()
{
    std::lock_guard<std::mutex> lock(s_registrationMutex);
    if (!s_registered)
        return;
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DcmRLEDecoderRegistration::cleanup();
    s_registered = false;
}
