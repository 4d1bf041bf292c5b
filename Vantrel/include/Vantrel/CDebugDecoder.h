// The decoder plug-in of the traffic view: turns a telegram's data into readable text and chooses
// which telegrams the view shows. Controller libraries derive their own decoders from it; the
// view owns the decoder it is given. Called on the view's (user-interface) thread only.
#pragma once

#include <string>

class CTelegram;

class CDebugDecoder
{
public:
    CDebugDecoder() = default;
    CDebugDecoder(const CDebugDecoder&) = default;
    CDebugDecoder& operator=(const CDebugDecoder&) = default;

    virtual ~CDebugDecoder();
    // The text the view shows for a telegram's data (in its text mode).
    virtual std::string DecodeData(const std::string& data) = 0;
    // Non-zero when the telegram is to be shown; the base shows every telegram.
    virtual int HasFilteredTelegram(const CTelegram& telegram);

    // For the derived decoder's own use.
    void SetDataViewMode(const int& mode) { m_nDataViewMode = mode; }
    // One of the codes of CVantrel::m_FilterTypes; what each code filters is the derived
    // decoder's choice.
    void SetTelegramFilterType(int type) { m_nTelegramFilterType = type; }
    int GetTelegramFilterType() const { return m_nTelegramFilterType; }

    int m_nDataViewMode = 1;
    int m_nTelegramFilterType = 2;
};
