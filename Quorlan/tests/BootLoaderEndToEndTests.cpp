// Firmware upload and flash reset against the simulated controller's boot loader, over a
// pseudo-terminal pair under the real serial agent and broker: the broker's breaks reach the
// controller through the line decorator, and the controller records every byte and break it saw.
// Each fault is one case of its own, so that ctest runs them side by side.
#include <Quorlan/CResetFlashMemory.h>
#include <Quorlan/CUploadNewFirmware.h>

#include <TestSupport/SimController.h>
#include <TestSupport/SimLink.h>
#include <TestSupport/Wait.h>

#include <Vantrel/CVantrel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using TestSupport::CSimConfig;
using TestSupport::CSimController;
using TestSupport::CSimLink;
using TestSupport::ESimBootStep;

namespace
{

// Short enough for the failure paths, long enough for a line's way through the pseudo-terminal
// and the controller's thread under the sanitizers.
constexpr CUploadNewFirmware::CTimeouts kUploadTimeouts{600, 200};
constexpr CResetFlashMemory::CTimeouts kResetTimeouts{600, 600, 200};

const char* const kResetFailedText =
    "TAVRO Reset failed\nTry manually resetting the TAVRO\nand then re-select this option";
const char* const kFlashFailedText = "Restore Factory Defaults failed to complete";

const std::vector<std::string> kRecords = {"S00600004844521B", "S1130000285F245F2212226A000424290008237C2A",
                                           "S11300100002000800082629001853812341001813", "S5030003F9"};

std::string FileText(const std::string& lineEnd)
{
    std::string text;
    for (const auto& record : kRecords)
        text += record + lineEnd;
    return text;
}

// The first `count` records as they go out: each line's LF in front of the CR LF of every line.
std::string RecordsOnTheWire(size_t count = kRecords.size())
{
    std::string wire;
    for (size_t i = 0; i < count; ++i)
        wire += kRecords[i] + "\n\r\n";
    return wire;
}

const std::string kHead = "SAFE\r\n\r\nLoad File\r\n\r\nfw.s19,V 0.00.00.00,BOOT,W\r\n";

std::string WriteFile(const std::string& leaf, const std::string& content)
{
    const std::string path = std::string(std::getenv("HOME")) + "/" + leaf;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The controller on a pseudo-terminal, its link broker set up for the boot loader's lines.
class CBootLoaderEndToEnd : public ::testing::Test
{
protected:
    std::unique_ptr<CSimLink> sim;

    void Open(const std::function<void(CSimConfig&)>& configure = nullptr)
    {
        CSimConfig config = CSimConfig::Typical();
        if (configure)
            configure(config);
        sim = std::make_unique<CSimLink>(config, CSimController::ETransport::Pty);
        ASSERT_NE(sim->Link(), nullptr) << sim->OpenError();
        ASSERT_EQ(sim->Link()->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    }

    CSimController& Controller() { return sim->Sim(); }

    // A line the controller sends by hand once the PC's first break is over.
    void SendAfterFirstBreak(const std::string& bytes)
    {
        if (bytes.empty())
            return;
        ASSERT_TRUE(Controller().WaitForBreaks(1));
        Controller().SendRawBytes(bytes);
    }

    // Runs an upload to its end: the final status and its text.
    EUploadStatus Upload(CUploadNewFirmware& upload, const std::string& lineEnd, std::string& text,
                         const std::string& rawPrompt = {})
    {
        upload.SetTimeouts(kUploadTimeouts);
        EXPECT_TRUE(upload.UploadFile(WriteFile("fw.s19", FileText(lineEnd)), "fw.s19"));
        SendAfterFirstBreak(rawPrompt);
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return !upload.IsUploading(); }, 30000));
        return upload.GetStatus(text);
    }

    // The count of breaks the controller saw end, once it has seen `expected` of them (or the
    // wait ran out).
    size_t Breaks(size_t expected)
    {
        Controller().WaitForBreaks(expected);
        return Controller().Breaks().size();
    }
};

} // namespace

// ---- Firmware upload ----

// The whole dialogue on the wire as the controller received it, from a CR LF file and from an LF
// file: the same bytes both times, two breaks, and the upload ends complete.
TEST_F(CBootLoaderEndToEnd, UploadCrLfAndLfFilesGiveTheSameBytesOnTheWire)
{
    const std::string expected = kHead + RecordsOnTheWire() + "Complete\r\n";
    std::vector<std::string> wire;
    for (const char* lineEnd : {"\r\n", "\n"})
    {
        SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF file" : "LF file");
        Open();
        CUploadNewFirmware upload(sim->Link());
        std::string text;
        EXPECT_EQ(Upload(upload, lineEnd, text), eUploadComplete) << text;
        EXPECT_EQ(text, "Upload Complete");
        int percent = 0;
        upload.GetProgress(&percent);
        EXPECT_EQ(percent, 100);
        EXPECT_EQ(Breaks(2), 2u);
        wire.push_back(Controller().Received());
        EXPECT_EQ(wire.back(), expected);
    }
    EXPECT_EQ(wire[0], wire[1]);
}

// A chatty boot loader: a banner in the same write as the prompt and a line in front of every
// answer, in the same write. Every line is answered in turn.
TEST_F(CBootLoaderEndToEnd, UploadToAChattyBootLoader)
{
    Open(
        [](CSimConfig& c)
        {
            c.bannerLines = {"TAVRO Boot Loader V1.00"};
            c.bannerSameWrite = true;
            c.bootExtraLines = {"Erasing"};
            c.bootBurst = true;
        });
    CUploadNewFirmware upload(sim->Link());
    std::string text;
    EXPECT_EQ(Upload(upload, "\n", text), eUploadComplete) << text;
    EXPECT_EQ(Controller().Received(), kHead + RecordsOnTheWire() + "Complete\r\n");
}

namespace
{

struct CUploadFault
{
    const char* name;
    std::function<void(CSimConfig&)> configure;
    std::string rawPrompt; // sent by hand after the first break
    EUploadStatus status;
    const char* text;
    std::string wire; // everything the controller received
};

void PrintTo(const CUploadFault& fault, std::ostream* os)
{
    *os << fault.name;
}

const CUploadFault kUploadFaults[] = {
    {"NoPrompt", [](CSimConfig& c) { c.sendPrompt = false; }, {}, eUploadResetFailed, kResetFailedText, ""},
    // A line is taken without its last two characters: "?" alone never ends a line, and "?" LF
    // becomes an empty text. Neither is a prompt.
    {"PromptWithoutLineEnd",
     [](CSimConfig& c) { c.promptCrLf = false; },
     {},
     eUploadResetFailed,
     kResetFailedText,
     ""},
    {"PromptEndingInLfOnly", [](CSimConfig& c) { c.sendPrompt = false; }, "?\n", eUploadResetFailed,
     kResetFailedText, ""},
    {"SilenceAfterSafe",
     [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::Safe; },
     {},
     eUploadConnectionFailed,
     "TAVRO connection failed",
     "SAFE\r\n\r\n"},
    {"SilenceAfterLoadFile",
     [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::FileInfo; },
     {},
     eUploadConnectionFailed,
     "TAVRO connection failed",
     "SAFE\r\n\r\nLoad File\r\n\r\n"},
    // The boot loader answers the Abort after the silence with "All Done".
    {"RefusedLine",
     [](CSimConfig& c) { c.bootRefuseRecord = 2; },
     {},
     eUploadLostComms,
     "Lost comms to the TAVRO",
     kHead + RecordsOnTheWire(2) + "Abort\r\n"},
    // Nothing more comes after the second record: one Abort, one more wait, then the end.
    {"LostLink",
     [](CSimConfig& c)
     {
         c.bootSilentAt = ESimBootStep::Record;
         c.bootSilentRecord = 3;
     },
     {},
     eUploadLostComms,
     "Lost comms to the TAVRO",
     kHead + RecordsOnTheWire(2) + "Abort\r\n"},
    // The boot loader restarts instead of confirming Complete: the dialogue is not run again, and
    // the upload is not reported complete.
    {"PromptAfterComplete",
     [](CSimConfig& c)
     {
         c.bootRestartAt = ESimBootStep::AllDone;
         c.bootRestarts = 3;
     },
     {},
     eUploadLostComms,
     "Lost comms to the TAVRO",
     kHead + RecordsOnTheWire() + "Complete\r\n"},
};

class CUploadFaultTest : public CBootLoaderEndToEnd, public ::testing::WithParamInterface<CUploadFault>
{
};

} // namespace

// Each fault ends in its status and text, with exactly what was sent before it on the wire, and
// the link broken a second time.
TEST_P(CUploadFaultTest, EndsInItsMessage)
{
    const CUploadFault& fault = GetParam();
    Open(fault.configure);
    CUploadNewFirmware upload(sim->Link());
    std::string text;
    EXPECT_EQ(Upload(upload, "\r\n", text, fault.rawPrompt), fault.status);
    EXPECT_EQ(text, fault.text);
    EXPECT_EQ(Breaks(2), 2u);
    EXPECT_EQ(Controller().Received(), fault.wire);
}

INSTANTIATE_TEST_SUITE_P(Upload, CUploadFaultTest, ::testing::ValuesIn(kUploadFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Flash reset ----

// The dialogue on the wire, with "Finished" after a pause and with "Started" and "Finished" in one
// write; the link is broken before and after it.
TEST_F(CBootLoaderEndToEnd, FlashReset)
{
    struct Row
    {
        const char* what;
        std::function<void(CSimConfig&)> configure;
    };
    const Row rows[] = {
        {"Finished after a pause", [](CSimConfig& c) { c.bootFinishDelayMs = 300; }},
        {"Started and Finished in one write",
         [](CSimConfig& c)
         {
             c.bootFinishDelayMs = 0;
             c.bootBurst = true;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Open(row.configure);
        CResetFlashMemory reset(sim->Link());
        reset.SetTimeouts(kResetTimeouts);
        EXPECT_TRUE(reset.DoReset());
        std::string text;
        EXPECT_EQ(reset.GetStatus(text), eResetRestored);
        EXPECT_EQ(text, "Factory Defaults Restored");
        EXPECT_EQ(Breaks(2), 2u);
        EXPECT_EQ(Controller().Received(), "SAFE\r\n\r\nReformat\r\n");
    }
}

namespace
{

struct CFlashFault
{
    const char* name;
    std::function<void(CSimConfig&)> configure;
    std::string rawPrompt;
    std::string wire;
};

void PrintTo(const CFlashFault& fault, std::ostream* os)
{
    *os << fault.name;
}

const CFlashFault kFlashFaults[] = {
    {"NoPrompt", [](CSimConfig& c) { c.sendPrompt = false; }, {}, ""},
    {"PromptWithoutLineEnd", [](CSimConfig& c) { c.promptCrLf = false; }, {}, ""},
    {"PromptEndingInLfOnly", [](CSimConfig& c) { c.sendPrompt = false; }, "?\n", ""},
    {"SilenceAfterSafe", [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::Safe; }, {}, "SAFE\r\n\r\n"},
    {"NoStarted",
     [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::Started; },
     {},
     "SAFE\r\n\r\nReformat\r\n"},
    {"StartedButNoFinished",
     [](CSimConfig& c) { c.bootSilentAt = ESimBootStep::Finished; },
     {},
     "SAFE\r\n\r\nReformat\r\n"},
    // "Finished" lost and the boot loader restarted: it is not asked to reformat again.
    {"PromptAfterReformat",
     [](CSimConfig& c)
     {
         c.bootRestartAt = ESimBootStep::Finished;
         c.bootRestarts = 3;
     },
     {},
     "SAFE\r\n\r\nReformat\r\n"},
};

class CFlashFaultTest : public CBootLoaderEndToEnd, public ::testing::WithParamInterface<CFlashFault>
{
};

} // namespace

// Each silence fails with status 3 and its text, after exactly what was sent before it; a failed
// reset does not break the link a second time.
TEST_P(CFlashFaultTest, FailsWithItsMessage)
{
    const CFlashFault& fault = GetParam();
    Open(fault.configure);
    CResetFlashMemory reset(sim->Link());
    reset.SetTimeouts(kResetTimeouts);
    auto result = std::async(std::launch::async, [&] { return reset.DoReset(); });
    SendAfterFirstBreak(fault.rawPrompt);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    std::string text;
    EXPECT_EQ(reset.GetStatus(text), eResetFailed);
    EXPECT_EQ(text, kFlashFailedText);
    EXPECT_EQ(Controller().Breaks().size(), 1u);
    EXPECT_EQ(Controller().Received(), fault.wire);
}

INSTANTIATE_TEST_SUITE_P(FlashReset, CFlashFaultTest, ::testing::ValuesIn(kFlashFaults),
                         [](const auto& info) { return std::string(info.param.name); });
