/*
 * Matching is exact and case-sensitive, so "24V" gives "OFF".
 */
#include "Settings.h"

std::string CPortSettings::GetPowerSupply() const
{
    if (m_sPower == "24v")
        return "VORSEK";
    if (m_sPower == "48v")
        return "USBL";
    return "OFF";
}
