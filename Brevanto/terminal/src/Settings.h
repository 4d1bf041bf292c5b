// The terminal's settings records: how a terminal looks, which port it uses and how that port is
// configured, and which navigation controller the program connects. Plain values, copied whole;
// the dialogs edit copies.
#pragma once

#include <Platform/Colour.h>

#include <cstdint>
#include <string>

class CTerminalSettings
{
public:
    virtual ~CTerminalSettings() = default;

    std::string GetFontName() const { return m_sFontName; }

    // Colours are 0x00BBGGRR, the form the document file stores.
    COLORREF m_crBackground = 0x400000; // dark blue
    COLORREF m_crForeground = 0xF0F0F0; // light grey
    std::string m_sFontName = "Tahoma";
    int32_t m_nFontSize = 12;
    int32_t m_nHistoryLimit = 10000;
    int32_t m_bLocalEcho = 1;
    int32_t m_bAppendCRLF = 0; // the view appends "\r\n" to every received telegram
};

class CPortSettings
{
public:
    virtual ~CPortSettings() = default;

    std::string GetName() const { return m_sName; }
    std::string GetParity() const { return m_sParity; }
    std::string GetFlowControl() const { return m_sFlowControl; }
    std::string GetDataType() const { return m_sDataType; }
    std::string GetPower() const { return m_sPower; }
    // The power word of the device configuration: exactly "24v" gives "VORSEK", exactly "48v"
    // gives "USBL", anything else "OFF".
    std::string GetPowerSupply() const;

    int32_t m_nBaudRate = 9600;
    int32_t m_nStopBits = 1;
    int32_t m_nDataBits = 8;
    std::string m_sName;                 // "COM%d" or "\\controller\port"
    std::string m_sParity = "None";      // "None", "Odd", "Even"
    std::string m_sFlowControl = "None"; // "None", "Hardware", "Software"
    std::string m_sPower = "Off";        // "Off", "24v", "48v"
    std::string m_sDataType = "Ascii";   // a telegram type name, the port's receive type
};

class CTavroSettings
{
public:
    virtual ~CTavroSettings() = default;

    std::string GetLinkPort() const { return m_sLinkPort; }
    std::string GetName() const { return m_sName; }

    std::string m_sLinkPort; // the serial port that reaches the controller
    std::string m_sName;
};
