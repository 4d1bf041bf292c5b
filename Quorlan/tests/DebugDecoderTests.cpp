/*
 * Tests the debug decoder, which turns a link telegram into one line of text. Bytes and Packet
 * build packets byte by byte. Decode checks them in the long form (mode 1) and the short form (any
 * other mode). Time stamps gain a clock text once a CTavroTimeResolver exists and holds a sync
 * pair. HasFilteredTelegram is checked by kind, type and error, and the starting settings are
 * checked to survive copying.
 */
#include <Quorlan/CTavroDebugDecoder.h>
#include <Quorlan/CTavroTimeResolver.h>

#include <Vantrel/CTelegram.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace
{

// Each int is cast to char, so 0 becomes a NUL that std::string keeps in place and counts in its
// length; this lets payloads with embedded NULs be built.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string text;
    for (const int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// A link packet: the 8 header bytes (time in wire order) and its payload.
std::string Packet(int byte0, int type, int byte2, int sequence, std::string payload = {}, uint32_t time = 0)
{
    // The time goes out most significant byte first: 1000000 is 0x000F4240, giving the bytes 0x00,
    // 0x0F, 0x42, 0x40 after the sequence.
    return Bytes({byte0, type, byte2, sequence, static_cast<int>(time >> 24),
                  static_cast<int>((time >> 16) & 0xFF), static_cast<int>((time >> 8) & 0xFF),
                  static_cast<int>(time & 0xFF)}) +
           payload;
}

// A fresh decoder per call, so the mode set here is the only setting that differs from the
// defaults and nothing carries over between cases.
std::string Decode(const std::string& data, int mode)
{
    CTavroDebugDecoder decoder;
    decoder.SetDataViewMode(mode);
    return decoder.DecodeData(data);
}

// longForm is the text expected in mode 1, shortForm the text for every other mode.
struct CDecodeCase
{
    const char* name;
    std::string data;
    std::string longForm;
    std::string shortForm;
};

// Every packet kind, the status and type names at and past the ends of their tables, and the
// texts that are not packets. No resolver exists here, so a non-zero time has no text of its own.
TEST(DebugDecoder, LinesOfEveryPacketKindAndText)
{
    // 207 payload bytes plus the 8 header bytes make 215, the largest size decoded as a packet;
    // one byte more gives "Data too big? (216)".
    const std::string full(207, 'x');
    // As the cases show, the top three bits of the first byte give the kind (0x61 is kind 3) and
    // the low five bits the status (0x61 is 1, Ok; 0x6C is 12, NoCts). The port is the low five
    // bits of the third byte (0xFF is port 31). A named type names the packet over its kind, while
    // type 0 falls back to the kind's name. Only the exact texts "BREAK", "CTS TRIGGER", a leading
    // '?' or 'V' are shown as text. Any other text of 8 bytes or more is read as a packet, so 'B'
    // in "BREAK123" gives kind 2 with status 2.
    const CDecodeCase cases[] = {
        {"Nmea from port 3", Packet(0x61, 12, 3, 2),
         "Nmea S=Ok TS=0 L=0 P=3 PN=2: ", "Nmea, TS=0, Len 0000, Port 03"},
        {"kind 0, status 0", Packet(0x00, 0, 0, 0),
         "Null Pkt S=Undefined TS=0 L=0 P=0 PN=0: ", "Null Pkt, TS=0, Len 0000, Port 00"},
        {"kind 1", Packet(0x21, 0, 4, 1),
         "Tx Data S=Ok TS=0 L=0 P=4 PN=1: ", "Tx Data, TS=0, Len 0000, Port 04"},
        {"kind 2 has no text", Packet(0x41, 0, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"kind 3", Packet(0x61, 0, 1, 0),
         "Rx Data S=Ok TS=0 L=0 P=1 PN=0: ", "Rx Data, TS=0, Len 0000, Port 01"},
        {"kind 4", Packet(0x81, 0, 0, 9),
         "Config Data S=Ok TS=0 L=0 P=0 PN=9: ", "Config Data, TS=0, Len 0000, Port 00"},
        {"kind 5", Packet(0xA1, 0, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"kind 6", Packet(0xC1, 0, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"kind 7", Packet(0xE1, 0, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"a type names the packet whatever its kind", Packet(0xE1, 14, 0, 0),
         "Sync S=Ok TS=0 L=0 P=0 PN=0: ", "Sync, TS=0, Len 0000, Port 00"},
        {"type 45", Packet(0xE1, 45, 0, 0),
         "TAVRO Status S=Ok TS=0 L=0 P=0 PN=0: ", "TAVRO Status, TS=0, Len 0000, Port 00"},
        {"type 46 has no name", Packet(0xE1, 46, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"type 255", Packet(0x61, 255, 0, 0),
         "Unknown S=Ok TS=0 L=0 P=0 PN=0: ", "Unknown, TS=0, Len 0000, Port 00"},
        {"status 12", Packet(0x6C, 12, 0, 0),
         "Nmea S=NoCts TS=0 L=0 P=0 PN=0: ", "Nmea, TS=0, Len 0000, Port 00"},
        {"status 13", Packet(0x6D, 12, 0, 0),
         "Nmea S=NoStatus TS=0 L=0 P=0 PN=0: ", "Nmea, TS=0, Len 0000, Port 00"},
        {"status 31", Packet(0x7F, 12, 0, 0),
         "Nmea S=NoStatus TS=0 L=0 P=0 PN=0: ", "Nmea, TS=0, Len 0000, Port 00"},
        {"flag bits are not the port", Packet(0x61, 1, 0xFF, 255),
         "Ascii S=Ok TS=0 L=0 P=31 PN=255: ", "Ascii, TS=0, Len 0000, Port 31"},
        {"payload up to its first NUL", Packet(0x61, 1, 2, 7, Bytes({'A', 'B', 0, 'C', 'D'})),
         "Ascii S=Ok TS=0 L=5 P=2 PN=7: AB", "Ascii, TS=0, Len 0005, Port 02"},
        {"215 bytes: the payload ends where the packet does", Packet(0x61, 1, 2, 7, full),
         "Ascii S=Ok TS=0 L=207 P=2 PN=7: " + full, "Ascii, TS=0, Len 0207, Port 02"},
        {"time without a resolver", Packet(0x61, 12, 3, 2, "", 1000000),
         "Nmea S=Ok TS=(1000000) L=0 P=3 PN=2: ", "Nmea, TS=(1000000), Len 0000, Port 03"},
        {"time with its top bit set", Packet(0x61, 12, 3, 2, "", 0xFFFFFFFFu),
         "Nmea S=Ok TS=(4294967295) L=0 P=3 PN=2: ", "Nmea, TS=(4294967295), Len 0000, Port 03"},
        {"216 bytes", Packet(0x61, 1, 2, 7, full + "x"), "Data too big? (216)", "Data too big? (216)"},
        {"empty", "", "Bad Telegram. Len=0", "Bad Telegram. Len=0"},
        {"5 bytes", "ABCDE", "Bad Telegram. Len=5", "Bad Telegram. Len=5"},
        {"7 bytes", Bytes({0x61, 12, 3, 2, 0, 0, 0}), "Bad Telegram. Len=7", "Bad Telegram. Len=7"},
        {"prompt", "?", "?", "?"},
        {"long prompt", "?Waiting for command>", "?Waiting for command>", "?Waiting for command>"},
        {"version reply", "V1.01.07.00 TAVRO", "V1.01.07.00 TAVRO", "V1.01.07.00 TAVRO"},
        {"packet that begins with 'V'", Packet('V', 12, 3, 2), Packet('V', 12, 3, 2), Packet('V', 12, 3, 2)},
        {"break report", "BREAK", "BREAK", "BREAK"},
        {"CTS report", "CTS TRIGGER", "CTS TRIGGER", "CTS TRIGGER"},
        {"short text after BREAK", "BREAKX", "Bad Telegram. Len=6", "Bad Telegram. Len=6"},
        {"long text after BREAK", "BREAK123",
         "Unknown S=BufFull TS=(1261515315) L=0 P=5 PN=65: ", "Unknown, TS=(1261515315), Len 0000, Port 05"},
        {"CTS report with more", "CTS TRIGGERS", "Unknown S=Timeout TS=(1414678855) L=4 P=19 PN=32: GERS",
         "Unknown, TS=(1414678855), Len 0004, Port 19"},
    };
    // Modes 0 and 7 both must give the short form, showing mode 1 is the only long one.
    for (const CDecodeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.data, 1), c.longForm);
        // Every mode but 1 gives the short form.
        EXPECT_EQ(Decode(c.data, 0), c.shortForm);
        EXPECT_EQ(Decode(c.data, 7), c.shortForm);
    }
}

TEST(DebugDecoder, TimeStampsResolvedThroughTheResolver)
{
    // The resolver exists but holds no pair yet, so the first decode shows only the raw time in
    // brackets.
    CTavroTimeResolver resolver;
    // Before any pair the time has no text of its own.
    EXPECT_EQ(Decode(Packet(0x61, 12, 3, 2, "", 1250000), 1), "Nmea S=Ok TS=(1250000) L=0 P=3 PN=2: ");
    // Controller time 1 s taken at 12:34:56.789 application time.
    CTimeTag tag;
    // The pair ties controller time 1000 ms to application time 12:34:56.789, counted in
    // milliseconds since midnight.
    tag.SetLocalTavroTimeStamp("Tavro1", 1000.0, 0.001);
    tag.SetApplicationTimeStamp(((12 * 60 + 34) * 60 + 56) * 1000.0 + 789.0, 10.0);
    resolver.UpdateSync(tag);

    // The packet time 1250000 µs is 1250 ms, 250 ms past the pair, so 56.789 + 0.250 gives
    // 12:34:57.039.
    EXPECT_EQ(Decode(Packet(0x61, 12, 3, 2, "", 1250000), 1),
              "Nmea S=Ok TS=12:34:57.039(1250000) L=0 P=3 PN=2: ");
    EXPECT_EQ(Decode(Packet(0x61, 12, 3, 2, "", 1250000), 0),
              "Nmea, TS=12:34:57.039(1250000), Len 0000, Port 03");
    // A zero time stays "TS=0" with no clock text even with a pair present.
    EXPECT_EQ(Decode(Packet(0x61, 12, 3, 2), 1), "Nmea S=Ok TS=0 L=0 P=3 PN=2: ");
}

// shown is the expected return of HasFilteredTelegram, 1 for shown and 0 for hidden.
struct CFilterCase
{
    const char* name;
    int filter;
    std::string data;
    CTelegram::EErrorCode error;
    int shown;
};

TEST(DebugDecoder, FilterByKindTypeAndError)
{
    const std::string rxNmea = Packet(0x61, 12, 3, 2);
    const std::string txSync = Packet(0x21, 14, 3, 2);
    const std::string txAscii = Packet(0x21, 1, 3, 2);
    // Filter 0 shows Rx Data (kind 3) and filter 1 shows timing (type 14 or a CTS report). Filters
    // 2 and 3 show any well-formed packet up to 215 bytes, and other values show nothing. A
    // telegram carrying an error is shown under every filter, even when empty or not a packet.
    const CFilterCase cases[] = {
        {"Rx Data: kind 3", 0, rxNmea, 0, 1},
        {"Rx Data: kind 1", 0, txSync, 0, 0},
        {"Rx Data: CTS report is read as a packet of kind 2", 0, "CTS TRIGGER", 0, 0},
        {"Timing: type 14", 1, txSync, 0, 1},
        {"Timing: type 12", 1, rxNmea, 0, 0},
        {"Timing: CTS report", 1, "CTS TRIGGER", 0, 1},
        {"Everything: any packet", 2, txAscii, 0, 1},
        {"Everything: 215 bytes", 2, Packet(0x21, 1, 3, 2, std::string(207, 'x')), 0, 1},
        {"Everything: 216 bytes", 2, Packet(0x21, 1, 3, 2, std::string(208, 'x')), 0, 0},
        {"Everything: 7 bytes", 2, rxNmea.substr(0, 7), 0, 0},
        {"Everything: break report", 2, "BREAK", 0, 0},
        {"Everything: prompt", 2, "?", 0, 0},
        {"filter 3: any packet", 3, txAscii, 0, 1},
        {"filter 4: nothing", 4, rxNmea, 0, 0},
        {"filter -1: nothing", -1, rxNmea, 0, 0},
        {"an error shows a break report", 0, "BREAK", CTelegram::eRxTimeout, 1},
        {"an error shows an empty telegram", 4, "", CTelegram::eDevNoConnection, 1},
        {"an ignored unsolicited telegram is an error too", 1, txAscii, CTelegram::eRxUnsolicitedIgnored, 1},
    };
    for (const CFilterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTavroDebugDecoder decoder;
        decoder.SetTelegramFilterType(c.filter);
        CTelegram telegram(eAscii, c.data);
        // The error is set after construction, as the constructor is given only the kind and data.
        telegram.m_eError = c.error;
        EXPECT_EQ(decoder.HasFilteredTelegram(telegram), c.shown);
    }
}

TEST(DebugDecoder, StartsInTheLongFormShowingEverythingAndCopiesBoth)
{
    CTavroDebugDecoder decoder;
    // A new decoder starts in the long form with filter 2, which shows every packet.
    EXPECT_EQ(decoder.m_nDataViewMode, 1);
    EXPECT_EQ(decoder.GetTelegramFilterType(), 2);

    // Both settings are moved off their defaults, so a copy or assignment that dropped either
    // would fail the checks below.
    decoder.SetDataViewMode(0);
    decoder.SetTelegramFilterType(1);
    CTavroDebugDecoder copy(decoder);
    CTavroDebugDecoder assigned;
    assigned = decoder;
    for (const CTavroDebugDecoder* d : {&copy, &assigned})
    {
        EXPECT_EQ(d->m_nDataViewMode, 0);
        EXPECT_EQ(d->GetTelegramFilterType(), 1);
    }
}

} // namespace
