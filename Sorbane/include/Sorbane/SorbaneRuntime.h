// The run-time contract between the error log and the time base: the error log loads the time
// base's file from its own folder and takes these two entry points by name. Both libraries
// include this header; the error log does not link the time base.
#pragma once

#define SORBANE_LIBRARY_FILE "libSorbane.so"
#define SORBANE_GETPCMILLISECS_SYMBOL "Sorbane_GetPCMilliSecs"
#define SORBANE_CONVERTPCMILLISECSTODATE_SYMBOL "Sorbane_ConvertPCMilliSecsToDATE"

extern "C"
{
    // CSorbane::GetPCMilliSecs
    typedef double (*PFN_SORBANE_GETPCMILLISECS)();
    // CSorbane::ConvertPCMilliSecsToDATE
    typedef double (*PFN_SORBANE_CONVERTPCMILLISECSTODATE)(double);
}
