/*
 * Checks the plain settings records: which power-supply word a port's power text maps to, the
 * defaults of the terminal, port and TAVRO records, and that a copied port record is independent
 * of its original.
 */
#include "Settings.h"

#include <gtest/gtest.h>

namespace
{

TEST(Settings, PowerSupplyWord)
{
    // Only the exact lower-case texts 24v and 48v map to a supply word. Upper case, a leading
    // space, empty text and Off all give OFF.
    const std::pair<const char*, const char*> table[] = {
        {"24v", "VORSEK"}, {"48v", "USBL"}, {"24V", "OFF"},  {"48V", "OFF"},
        {"Off", "OFF"},    {"", "OFF"},     {" 24v", "OFF"},
    };
    for (const auto& [power, word] : table)
    {
        CPortSettings port;
        port.m_sPower = power;
        EXPECT_EQ(port.GetPowerSupply(), word) << power;
    }
}

TEST(Settings, DefaultsAndCopies)
{
    const CTerminalSettings terminal;
    EXPECT_EQ(terminal.m_crBackground, 0x400000u);
    EXPECT_EQ(terminal.m_crForeground, 0xF0F0F0u);
    EXPECT_EQ(terminal.GetFontName(), "Tahoma");
    EXPECT_EQ(terminal.m_nFontSize, 12);
    EXPECT_EQ(terminal.m_nHistoryLimit, 10000);
    EXPECT_EQ(terminal.m_bLocalEcho, 1);
    EXPECT_EQ(terminal.m_bAppendCRLF, 0);

    CPortSettings port;
    EXPECT_EQ(port.m_nBaudRate, 9600);
    EXPECT_EQ(port.m_nStopBits, 1);
    EXPECT_EQ(port.m_nDataBits, 8);
    EXPECT_EQ(port.GetName(), "");
    EXPECT_EQ(port.GetParity(), "None");
    EXPECT_EQ(port.GetFlowControl(), "None");
    EXPECT_EQ(port.GetPower(), "Off");
    EXPECT_EQ(port.GetDataType(), "Ascii");

    // Changing the copy's name and rate must leave the original at its defaults.
    CPortSettings copy = port;
    copy.m_sName = "COM7";
    copy.m_nBaudRate = 115200;
    EXPECT_EQ(port.GetName(), "") << "a copy is independent";
    EXPECT_EQ(port.m_nBaudRate, 9600);

    const CTavroSettings tavro;
    EXPECT_EQ(tavro.GetLinkPort(), "");
    EXPECT_EQ(tavro.GetName(), "");
}

} // namespace
