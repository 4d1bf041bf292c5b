// Traffic regression: every capture in tests/traffic is replayed through a fake serial line, the
// device and the serial broker, and must give exactly the telegrams of the check file beside it.
//
// A capture (NAME.cap) starts with header lines "# key: value": format (the dialog's name of
// the receive format), device and data (the broker's two configurations), result (of the data
// configuration, default 0), date and source; other lines starting with "# " are comments. The
// remaining lines are the received bytes, written with the escapes \xNN, \r, \n, \t and \\ (the
// line breaks of the file are not data). A line "#> N" ends a burst: the next bytes arrive
// only once N telegrams have come.
// The check file (NAME.chk) holds one telegram a line: its type name, a tab, its escaped bytes.
#include <Comms/CCommsManager.h>
#include <Comms/CSerialBroker.h>
#include <Comms/ReceiveFormats.h>
#include <Comms/TelegramFilter.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/Wait.h>

#include <Platform/Text.h>
#include <Vantrel/CTelegram.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using TestSupport::WaitUntil;

namespace
{

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < text.size())
        {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

std::string Escape(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
    {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (b < 0x20 || b >= 0x7F)
            out += Platform::StrFormat("\\x%02X", b);
        else
            out += c;
    }
    return out;
}

struct CBurst
{
    std::string bytes;
    size_t waitFor = 0; // telegrams that must have come before the next burst
};

struct CCapture
{
    std::string name;
    std::map<std::string, std::string> header;
    std::vector<CBurst> bursts;
    std::vector<std::string> expected; // "Type\tescaped bytes"
};

CCapture ReadCapture(const std::filesystem::path& path)
{
    CCapture capture;
    capture.name = path.stem().string();
    std::ifstream in(path, std::ios::binary);
    std::string line;
    capture.bursts.emplace_back();
    while (std::getline(in, line))
    {
        if (line.rfind("#>", 0) == 0)
        {
            capture.bursts.back().waitFor = std::stoul(line.substr(2));
            capture.bursts.emplace_back();
        }
        else if (line.rfind("# ", 0) == 0)
        {
            // "# key: value" with a one-word key; any other "# " line is a comment.
            const size_t colon = line.find(':');
            const std::string key = colon == std::string::npos ? std::string() : line.substr(2, colon - 2);
            if (!key.empty() && key.find(' ') == std::string::npos)
                capture.header[key] = line.substr(std::min(line.size(), colon + 2));
        }
        else if (!line.empty() && line[0] != '#')
            capture.bursts.back().bytes += Unescape(line);
    }
    std::filesystem::path check = path;
    check.replace_extension(".chk");
    std::ifstream chk(check, std::ios::binary);
    // Written back in one spelling of the escapes (\x0A and \n are the same byte).
    while (std::getline(chk, line))
        if (const size_t tab = line.find('\t'); tab != std::string::npos)
            capture.expected.push_back(line.substr(0, tab + 1) + Escape(Unescape(line.substr(tab + 1))));
    return capture;
}

std::vector<std::filesystem::path> Captures()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(COMMS_TRAFFIC_DIR))
        if (entry.path().extension() == ".cap")
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The telegrams of one capture, as check-file lines.
std::vector<std::string> Replay(const CCapture& capture)
{
    auto line = std::make_shared<TestSupport::CFakeLine>();
    auto pool = std::make_unique<QMgr>();
    auto registry =
        std::make_unique<Instrumentation>([&](const std::string&, std::string*) { return line->MakeLine(); });
    auto broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
    std::vector<std::string> got;
    EXPECT_EQ(broker->eSetDeviceConfiguration(capture.header.at("device")), 0u);
    broker->SetName("COM3");
    broker->EnableUnsolicitedTelegrams();
    const auto result =
        capture.header.count("result") ? std::stoul(capture.header.at("result"), nullptr, 0) : 0;
    EXPECT_EQ(broker->eSetDataConfiguration(capture.header.at("data")), result);

    const auto collect = [&]
    {
        CTelegram t;
        while (broker->bGetUnsolicitedTelegram(t, false))
            got.push_back(std::string(TelegramTypeName(t.m_eType)) + "\t" + Escape(t.m_sData));
    };
    for (const CBurst& burst : capture.bursts)
    {
        line->Receive(burst.bytes);
        const size_t wanted = burst.waitFor != 0 ? burst.waitFor : capture.expected.size();
        WaitUntil(
            [&]
            {
                collect();
                return got.size() >= wanted;
            });
    }
    // Nothing more may come once the reader has gone round a few more times.
    CCommDev& device = *registry->Device(3);
    const uint64_t rounds = device.GetRoundCount();
    WaitUntil(
        [&]
        {
            device.WakeReader();
            return device.GetRoundCount() > rounds + 5;
        });
    collect();
    broker.reset();
    EXPECT_EQ(pool->Empties(), QMgr::kBuffers);
    return got;
}

} // namespace

TEST(Traffic, EveryCaptureGivesItsTelegrams)
{
    const auto paths = Captures();
    ASSERT_FALSE(paths.empty());
    std::set<std::string> formats;
    for (const auto& path : paths)
    {
        const CCapture capture = ReadCapture(path);
        SCOPED_TRACE(capture.name);
        for (const char* key : {"format", "device", "data", "date", "source"})
            ASSERT_TRUE(capture.header.count(key)) << "header without " << key;
        ASSERT_FALSE(capture.expected.empty());
        formats.insert(capture.header.at("format"));
        EXPECT_EQ(Replay(capture), capture.expected);
    }
    // Every format the port dialog offers has a capture.
    for (const char* name : Comms::DialogFormatNames())
        EXPECT_TRUE(formats.count(name)) << "no capture of " << name;
}

// The table's records agree with the names and filters they point to.
TEST(Traffic, FormatTableIsConsistent)
{
    std::set<int> filterTypes;
    for (const Comms::CReceiveFormat& format : Comms::ReceiveFormats())
    {
        const std::string label = format.dialogName ? format.dialogName
                                  : format.keyword  ? format.keyword
                                                    : "filter";
        SCOPED_TRACE(label);
        if (format.dialogName != nullptr)
        {
            EXPECT_EQ(TelegramTypeFromName(format.dialogName), format.type);
        }
        if (format.keyword != nullptr)
        {
            EXPECT_NE(format.rule, Comms::EKeywordRule::eNone);
            const std::string keyword = format.keyword;
            EXPECT_TRUE(
                std::none_of(keyword.begin(), keyword.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
                << "keywords are matched in upper-case text";
        }
        if (format.filterType != 0)
        {
            EXPECT_TRUE(filterTypes.insert(format.filterType).second) << "filter number used twice";
            EXPECT_EQ(Comms::FindFilterType(format.filterType), &format);
            EXPECT_EQ(MakeTelegramFilter(format.filterType) != nullptr, format.makeFilter != nullptr);
        }
    }
    EXPECT_EQ(MakeTelegramFilter(1), nullptr);
    EXPECT_EQ(Comms::FindFilterType(0), nullptr);
    // The first framing keyword in table order wins, wherever it stands in the text.
    EXPECT_EQ(Comms::FindFraming("RECEIVE(NMEA),RECEIVE(EM1000)")->type, eEm1000);
    EXPECT_EQ(Comms::FindFraming("RECEIVE(IMAR XIO)")->type, eImarXio);
    EXPECT_EQ(Comms::FindFraming("RECEIVE(ASCII)"), nullptr);
}
