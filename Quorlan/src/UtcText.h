// UTC date and time texts of GPS and timing receivers, read into UTC milliseconds since
// 2000-01-01 00:00:00 (the count PC milliseconds use). Plain UTC calendar arithmetic in 64 bits:
// no local time zone enters, and there is no 2038 limit.
#pragma once

#include <string>
#include <string_view>

// Milliseconds since 1970-01-01 00:00:00 UTC of that UTC date and time; -1.0 unless year >= 2000,
// month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-59, hundredths 0-99. A day beyond the
// month's end counts on into the next month.
double MakeUtcMilliSecs(int year, int month, int day, int hour, int minute, int second, int hundredths);
// MakeUtcMilliSecs(2000, 1, 1, 0, 0, 0, 0): 946684800000.
double GetUtcEpoch();
// UTC milliseconds of a text of one of the three forms, or -1.0:
//  "000..." fields: ignored, year, month name and day ("Jly04"), hhmmss[.f];
//  "UTC YY?MM?DD?hh?mm?ss" with any one character between the two-digit numbers (2000 is added);
//  "???ZDA,hhmmss[.f],DD,MM,YYYY..." (an NMEA ZDA sentence).
// Seconds are truncated to whole seconds. The text ends at a NUL.
double ParseUtcTime(std::string_view text);
// "%02d%02d%02d.%02d,%02d,%02d,%04d": hour, minute, second, hundredths, day, month, year of
// UTC milliseconds; empty for a time the calendar cannot hold.
std::string FormatUtcText(double utcMilliSecs);
