/*
 * Base debug decoder whose filter passes every telegram by returning 1.
 */
#include <Vantrel/CDebugDecoder.h>

#include <Vantrel/CTelegram.h>

CDebugDecoder::~CDebugDecoder() = default;

int CDebugDecoder::HasFilteredTelegram(const CTelegram&)
{
    return 1;
}
