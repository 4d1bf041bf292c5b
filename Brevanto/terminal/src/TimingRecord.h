// One command exchange of a script run, handed by value from the script thread to the timing
// window: the PC milliseconds of the send and of the reply, and the two texts.
#pragma once

#include <QMetaType>

#include <string>

struct CTimingRecord
{
    double m_dSent = 0.0;
    double m_dReceived = 0.0;
    std::string m_sReceived;
    std::string m_sSent;
};
Q_DECLARE_METATYPE(CTimingRecord)
