// A controller's answer to the version request of the handshake: software version a.b.c.d,
// protocol version and the versions of its UART and SDC FPGAs.
#pragma once

#include <string>
#include <string_view>

class CServerVersionData
{
public:
    // Reads "V%d.%d.%d.%d,V%lf,V%lf,V%lf" without the locale.
    explicit CServerVersionData(std::string_view reply);
    virtual ~CServerVersionData();

    // Reads a reply again in place: every field is overwritten, and a field the reply does not
    // supply is 0. The one record of a controller is updated this way on reset, so devices that
    // point to it never see a freed record.
    void Parse(std::string_view reply);

    // "%d.%02d.%02d.%02d".
    std::string GetVersion() const;
    double GetProtocol() const { return m_dProtocol; }
    double GetUartFpgaVersion() const { return m_dUartFpga; }
    double GetSdcFpgaVersion() const { return m_dSdcFpga; }
    // Strictly greater.
    bool IsProtocolAbove(double version) const { return m_dProtocol > version; }

    int m_anVersion[4] = {};
    double m_dProtocol = 0.0;
    double m_dUartFpga = 0.0;
    double m_dSdcFpga = 0.0;
};
