// Terminal document files: the bytes (written by hand from the layout), the checks of a file read
// from outside, and loading into a document with a fake controller set-up and fake ports.
#include "CBrevantoDoc.h"
#include "DocumentArchive.h"
#include "DocumentFile.h"

#include <Platform/SafeFile.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/Files.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

using TestSupport::CFakeBroker;
using TestSupport::CMessageRecorder;
using Messages = std::vector<std::string>;

// Each token is read as a hex number until one fails to parse or the text ends; a value above ff
// keeps only its low byte.
std::string Bytes(const char* hex)
{
    std::string bytes;
    std::istringstream in(hex);
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// A new document with port COM1 and no controller: the records' defaults.
const std::string kPlainDocument =
    Bytes("00 00 04 43 4f 4d 31 80 25 00 00 08 00 00 00 01 00 00 00 00 00 40 00 f0 f0 "
          "f0 00 06 54 61 68 6f 6d 61 0c 00 00 00 01 00 00 00 10 27 00 00");
// Controller "Pivra" on COM2; port \\Pivra\Serial 1, 115200 baud, 8 data bits, 2 stop bits;
// background "automatic", foreground green; Tahoma 12; no echo; 1000 lines of history.
const std::string kControllerDocument = Bytes(
    "05 50 69 76 72 61 04 43 4f 4d 32 10 5c 5c 50 69 76 72 61 5c 53 65 72 69 61 6c 20 31 00 c2 01 00 08 "
    "00 00 00 02 00 00 00 00 00 00 ff 00 ff 00 00 06 54 61 68 6f 6d 61 0c 00 00 00 00 00 00 00 e8 03 00 00");

// The records' defaults with only the port name set, the contents kPlainDocument is expected to
// encode.
CDocumentFileContents PlainContents()
{
    CDocumentFileContents c;
    c.port.m_sName = "COM1";
    return c;
}

// The records kControllerDocument was written from, field by field; the font name stays at its
// default.
CDocumentFileContents ControllerContents()
{
    CDocumentFileContents c;
    c.tavro.m_sName = "Pivra";
    c.tavro.m_sLinkPort = "COM2";
    c.port.m_sName = "\\\\Pivra\\Serial 1";
    c.port.m_nBaudRate = 115200;
    c.port.m_nDataBits = 8;
    c.port.m_nStopBits = 2;
    // The value this test file calls the automatic background.
    c.terminal.m_crBackground = 0xFF000000;
    c.terminal.m_crForeground = 0x00FF00;
    c.terminal.m_nFontSize = 12;
    c.terminal.m_bLocalEcho = 0;
    c.terminal.m_nHistoryLimit = 1000;
    return c;
}

// All twelve stored fields and the five that are not stored.
std::string Describe(const CDocumentFileContents& c)
{
    // The stored fields come first and the unstored ones after the " / ", so a failing comparison
    // shows which group differs; colours are printed in hex.
    std::ostringstream out;
    out << c.tavro.m_sName << '|' << c.tavro.m_sLinkPort << '|' << c.port.m_sName << '|' << c.port.m_nBaudRate
        << '|' << c.port.m_nDataBits << '|' << c.port.m_nStopBits << '|' << std::hex
        << c.terminal.m_crBackground << '|' << c.terminal.m_crForeground << std::dec << '|'
        << c.terminal.m_sFontName << '|' << c.terminal.m_nFontSize << '|' << c.terminal.m_bLocalEcho << '|'
        << c.terminal.m_nHistoryLimit << " / " << c.port.m_sParity << '|' << c.port.m_sFlowControl << '|'
        << c.port.m_sPower << '|' << c.port.m_sDataType << '|' << c.terminal.m_bAppendCRLF;
    return out.str();
}

// Writes the controller, port and terminal records in the order DecodeDocumentFile reads them
// back.
std::string Encode(const CDocumentFileContents& c)
{
    return EncodeDocumentFile(c.tavro, c.port, c.terminal);
}

} // namespace

TEST(DocumentArchive, KnownDocumentsByteForByte)
{
    const std::pair<CDocumentFileContents, std::string> table[] = {
        {PlainContents(), kPlainDocument},
        {ControllerContents(), kControllerDocument},
    };
    for (const auto& [contents, bytes] : table)
    {
        // The unstored fields are set away from their defaults, so an encoder that wrote any of
        // them would change the bytes and fail the comparison.
        CDocumentFileContents saved = contents;
        // Fields the file does not store are written nowhere and read back at their defaults.
        saved.port.m_sParity = "Odd";
        saved.port.m_sFlowControl = "Hardware";
        saved.port.m_sPower = "24v";
        saved.port.m_sDataType = "Nmea";
        saved.terminal.m_bAppendCRLF = 1;
        EXPECT_EQ(Encode(saved), bytes) << Describe(contents);

        CDocumentFileContents read;
        std::string reason;
        // Decoding the same bytes must give back exactly the stored fields; the unstored ones come
        // back at their defaults, which is why Describe(contents) is compared.
        ASSERT_TRUE(DecodeDocumentFile(bytes, read, &reason)) << reason;
        EXPECT_EQ(Describe(read), Describe(contents));
        // Bytes after the last field are ignored.
        ASSERT_TRUE(DecodeDocumentFile(bytes + "trailing", read, &reason)) << reason;
        EXPECT_EQ(Describe(read), Describe(contents));
    }
}

TEST(DocumentArchive, StringLengthForms)
{
    const std::pair<size_t, const char*> table[] = {
        {0, "00"},
        {1, "01"},
        {254, "fe"},
        {255, "ff ff 00"},
        {300, "ff 2c 01"},
        {0xFFFD, "ff fd ff"},
        {0xFFFE, "ff ff ff fe ff 00 00"},
        {0x10000, "ff ff ff 00 00 01 00"},
    };
    for (const auto& [length, prefix] : table)
    {
        // Only strings longer than two characters get the NUL and 8-bit bytes, at the first,
        // second and last positions.
        std::string text(length, 'x');
        if (length > 2)
        {
            text[0] = '\0'; // NUL and 8-bit bytes are kept as they are
            text[1] = '\xe9';
            text[length - 1] = '\xff';
        }
        CArchiveWriter out;
        out.WriteString(text);
        // An int32 after the string shows that the reader stops exactly at the string's end.
        out.WriteInt32(-2);
        // The prefix is what remains after dropping the text and the four bytes of the int32; for
        // length 300 that leaves three bytes.
        EXPECT_EQ(out.GetBytes().substr(0, out.GetBytes().size() - length - 4), Bytes(prefix)) << length;

        CArchiveReader in(out.GetBytes());
        std::string back;
        int32_t after = 0;
        ASSERT_EQ(in.ReadString(back), EArchiveRead::Ok) << length;
        EXPECT_EQ(back, text);
        ASSERT_EQ(in.ReadInt32(after), EArchiveRead::Ok);
        EXPECT_EQ(after, -2);
        // Nothing left over: prefix, text and int32 were consumed exactly.
        EXPECT_EQ(in.GetRemaining(), 0u);
    }

    // A 300-character font name in a whole document.
    CDocumentFileContents c = PlainContents();
    c.terminal.m_sFontName.assign(300, 'F');
    const std::string bytes = Encode(c);
    // In the plain document the font name's length starts at offset 27, so a 300-character name
    // puts its three-byte long form there.
    EXPECT_EQ(bytes.substr(27, 3), Bytes("ff 2c 01"));
    CDocumentFileContents read;
    ASSERT_TRUE(DecodeDocumentFile(bytes, read));
    EXPECT_EQ(read.terminal.m_sFontName, c.terminal.m_sFontName);
}

TEST(DocumentArchive, ShortFilesAreRefusedAtTheFieldTheyEndIn)
{
    // Where each field of the controller document starts.
    const std::pair<size_t, const char*> fields[] = {
        {0, "controller name"},    {6, "controller link port"}, {11, "port name"},
        {28, "baud rate"},         {32, "data bits"},           {36, "stop bits"},
        {40, "background colour"}, {44, "foreground colour"},   {48, "font name"},
        {55, "font size"},         {59, "local echo"},          {63, "history limit"},
    };
    // 67 bytes: the history limit, which starts at 63, is the last four.
    ASSERT_EQ(kControllerDocument.size(), 67u);
    // Every cut from 0 to 66 bytes leaves the file short by at least one byte.
    for (size_t cut = 0; cut < kControllerDocument.size(); ++cut)
    {
        const char* expected = nullptr;
        // The field the file ends in is the last one whose start is at or before the cut: a cut of
        // 30 lies between 28 and 32, so the expected reason names the baud rate.
        for (const auto& [start, field] : fields)
            if (cut >= start)
                expected = field;
        // The target starts as the plain contents so the test can show that a refused decode
        // leaves it untouched.
        CDocumentFileContents read = PlainContents();
        std::string reason;
        EXPECT_FALSE(DecodeDocumentFile(kControllerDocument.substr(0, cut), read, &reason)) << cut;
        EXPECT_EQ(reason, std::string("the file ends inside the ") + expected) << cut;
        EXPECT_EQ(Describe(read), Describe(PlainContents())) << "a refused file changes nothing";
    }
}

TEST(DocumentArchive, ForeignFilesAreRefusedAndEverythingTheTerminalStoresIsTaken)
{
    // Overwrites bytes of the plain document from offset at, keeping its length, so a single field
    // can be given a foreign value.
    const auto withField = [](size_t at, const char* hex)
    {
        std::string bytes = kPlainDocument;
        const std::string value = Bytes(hex);
        return bytes.replace(at, value.size(), value);
    };
    // A 4-byte length of 0xFFFFFFFF in a 50-byte file: refused before anything is allocated.
    std::string huge = Bytes("ff ff ff ff ff ff ff");
    // The padding leaves far fewer bytes than the declared length, so the reason names the
    // controller name as the field the file ends in.
    huge.resize(50, 'A');
    // Offsets into the plain document are named by the reasons: 7 the baud rate, 11 data bits, 15
    // stop bits, 19 background, 23 foreground, 34 font size. The baud rate is read signed, so four
    // ff bytes give -1. A text file gets past the controller name and fails in the link port.
    const std::pair<std::string, const char*> refused[] = {
        {huge, "the file ends inside the controller name"},
        {Bytes("ff fe ff 03 41 00 42 00 43 00") + kPlainDocument,
         "the controller name is a wide-character string"},
        {Bytes("89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52 00 00 01 00"),
         "the file ends inside the controller name"},
        {std::string("#!/bin/sh\necho this is a script file and not a terminal at all\n"),
         "the file ends inside the controller link port"},
        {withField(7, "00 00 00 00"), "the baud rate 0 is not a baud rate"},
        {withField(7, "ff ff ff ff"), "the baud rate -1 is not a baud rate"},
        {withField(11, "09 00 00 00"), "the data bits 9 are not 5 to 8"},
        {withField(15, "00 00 00 00"), "the stop bits 0 are not 1 or 2"},
        {withField(19, "00 00 00 01"), "the background colour 0x01000000 is not a colour"},
        {withField(23, "ff ff ff ff"), "the foreground colour 0xFFFFFFFF is not a colour"},
        {withField(34, "ff ff ff ff"), "the font size -1 is negative"},
    };
    // Each entry must be refused with exactly its reason, and the plain contents it is decoded
    // into must stay as they were.
    for (const auto& [bytes, expected] : refused)
    {
        CDocumentFileContents read = PlainContents();
        std::string reason;
        EXPECT_FALSE(DecodeDocumentFile(bytes, read, &reason)) << expected;
        EXPECT_EQ(reason, expected);
        EXPECT_EQ(Describe(read), Describe(PlainContents()));
    }

    // What the settings dialogs can store is taken as it stands.
    const std::pair<std::string, std::string> taken[] = {
        {withField(34, "00 00 00 00"), "font size 0"},
        {withField(19, "00 00 00 ff"), "the automatic colour"},
        {withField(38, "05 00 00 00"), "local echo 5 (set)"},
        {withField(42, "00 00 00 80"), "the lowest history limit"},
        {withField(11, "07 00 00 00"), "7 data bits"},
    };
    // Values the dialogs can store must pass: each decodes, and re-encoding it gives back the same
    // bytes, so nothing was clamped or rewritten on the way.
    for (const auto& [bytes, what] : taken)
    {
        CDocumentFileContents read;
        std::string reason;
        EXPECT_TRUE(DecodeDocumentFile(bytes, read, &reason)) << what << ": " << reason;
        EXPECT_EQ(Encode(read), bytes) << what;
    }
}

namespace
{

// The program around a document: fake ports and a controller set-up that records its calls.
class CControllerHost : public TestSupport::CFakeTerminalHost
{
public:
    // Loading a document writes the file's controller into this record, which the tests then read
    // back.
    CTavroSettings* GetTavroRecord() override { return &m_oTavro; }
    void AddTavros(std::function<void(ETavroAdd)> done) override
    {
        // Records the name and link as they stand when AddTavros is called, so a row shows which
        // record was connected.
        m_adds.push_back(m_oTavro.m_sName + "@" + m_oTavro.m_sLinkPort);
        // A set refusal reports itself as an operator message and returns Refused, so the document
        // must not add a message of its own.
        if (!m_sRefusal.empty())
        {
            ShowOperatorMessage(m_sRefusal); // as the main frame says a link a terminal holds
            done(ETavroAdd::Refused);
            return;
        }
        // Reports synchronously, so the outcome is known as soon as LoadDocument returns.
        done(m_bAddResult ? ETavroAdd::Added : ETavroAdd::Failed);
    }
    std::string LinkOwnerOf(const std::string& port) override
    {
        // Only the one configured port has an owner; every other port gets "".
        return port == m_oLinked.first ? m_oLinked.second : std::string();
    }
    CTavroSettings m_oTavro;
    std::vector<std::string> m_adds;
    bool m_bAddResult = false;
    std::string m_sRefusal;                        // AddTavros refuses with this message
    std::pair<std::string, std::string> m_oLinked; // (port, controller): a connected controller's link
};

class DocumentFileTest : public ::testing::Test
{
protected:
    // A path inside the temporary folder, which QTemporaryDir removes when the fixture is
    // destroyed.
    std::string Path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    CControllerHost m_host;
    // Its Messages() are compared with the operator messages each case expects.
    CMessageRecorder m_messages;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(DocumentFileTest, SavingStoresTheProgramsControllerAndTheDocumentsRecords)
{
    // The first two stored fields come from the host's controller record, not from the document.
    m_host.m_oTavro.m_sName = "Pivra";
    m_host.m_oTavro.m_sLinkPort = "COM2";
    // The port is offered so that ApplyPortSettings can bind it.
    m_host.AddPort("\\\\Pivra\\Serial 1", ePortTypeTransceiver);
    CBrevantoDoc doc(&m_host);
    const CDocumentFileContents c = ControllerContents();
    CPortSettings port = c.port;
    port.m_sParity = "Even"; // not stored
    ASSERT_TRUE(doc.ApplyPortSettings(port));
    doc.SetTerminalSettings(c.terminal);
    // StoreDocument and the written file must give the same bytes.
    EXPECT_EQ(StoreDocument(doc), kControllerDocument);

    ASSERT_TRUE(WriteDocumentFile(doc, Path("a.bvd")));
    EXPECT_EQ(TestSupport::ReadFile(Path("a.bvd")), kControllerDocument);
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(DocumentFileTest, LoadingSetsTheControllerUpThenBindsThePort)
{
    m_host.AddPort("COM1");
    struct Row
    {
        const char* what;
        std::string bytes;
        bool addResult;
        std::vector<std::string> adds;
        Messages messages;
        bool bound;
        std::string record; // the controller record after loading
    };
    // The port name is replaced by an empty string, so the document names no port at all.
    std::string noPort = kPlainDocument;
    noPort.replace(2, 5, Bytes("00"));
    std::string unknownPort = kPlainDocument;
    // Changes the last character of the port name, which the row's message shows as COM9, a port
    // the host does not offer.
    unknownPort[6] = '9';
    std::string controllerOnCom1 = kControllerDocument;
    // The 17-byte port name at offset 11 becomes COM1, the only port offered, so only the
    // controller can fail.
    controllerOnCom1.replace(11, 17, Bytes("04 43 4f 4d 31"));
    // The record column "@" shows that loading a plain document still replaces Old@COM5 with its
    // empty controller; when both fail, the controller's message comes before the port's.
    const Row table[] = {
        {"no link port: no controller, no message", kPlainDocument, false, {}, {}, true, "@"},
        {"a controller that is not added",
         controllerOnCom1,
         false,
         {"Pivra@COM2"},
         {"TAVRO Failed to initialise...!"},
         true,
         "Pivra@COM2"},
        {"a controller that is added", controllerOnCom1, true, {"Pivra@COM2"}, {}, true, "Pivra@COM2"},
        {"a port nobody offers",
         unknownPort,
         false,
         {},
         {"Could not initialise port COM9: no such port"},
         false,
         "@"},
        {"a document without a port",
         noPort,
         false,
         {},
         {"Could not initialise port : no port selected"},
         false,
         "@"},
        {"both failures, controller first",
         kControllerDocument,
         false,
         {"Pivra@COM2"},
         {"TAVRO Failed to initialise...!", "Could not initialise port \\\\Pivra\\Serial 1: no such port"},
         false,
         "Pivra@COM2"},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.what);
        // The record is reset before every row so that what loading wrote can be told apart from
        // what the previous row left.
        m_host.m_oTavro.m_sName = "Old";
        m_host.m_oTavro.m_sLinkPort = "COM5";
        m_host.m_adds.clear();
        m_host.m_bAddResult = row.addResult;
        m_messages.Clear();
        CBrevantoDoc doc(&m_host);
        std::string reason;
        // Loading succeeds even when the controller or the port fails; those failures appear only
        // as messages and in HasPort.
        ASSERT_TRUE(LoadDocument(doc, row.bytes, &reason)) << reason;
        EXPECT_EQ(m_host.m_adds, row.adds);
        EXPECT_EQ(m_messages.Messages(), row.messages);
        EXPECT_EQ(doc.HasPort(), row.bound);
        EXPECT_EQ(m_host.m_oTavro.m_sName + "@" + m_host.m_oTavro.m_sLinkPort, row.record);
        CDocumentFileContents read;
        // The settings are taken from the file even when the port could not be bound.
        ASSERT_TRUE(DecodeDocumentFile(row.bytes, read));
        EXPECT_EQ(doc.GetPortSettings().m_sName, read.port.m_sName);
        EXPECT_EQ(doc.GetTerminalSettings().m_nHistoryLimit, read.terminal.m_nHistoryLimit);
    }
}

// A port or a link refused while loading is said once, by whoever refused it, with its own
// reason: no second message box without a reason or with another port's.
TEST_F(DocumentFileTest, ARefusalWhileLoadingIsSaidOnce)
{
    m_host.AddPort("COM1");
    m_host.AddPort("COM2");
    m_host.AddPort("COM3");
    // The holder binds COM1 first, so a later document that names COM1 finds it taken.
    CBrevantoDoc holder(&m_host);
    CPortSettings held;
    held.m_sName = "COM1";
    ASSERT_TRUE(holder.ApplyPortSettings(held));
    // COM2 is made the link of the controller Pivra, so no terminal may take it.
    m_host.m_oLinked = {"COM2", "Pivra"};
    const std::string linkRefusal = "COM1 is in use by a terminal; close the terminal before making it the "
                                    "link of a navigation controller";

    struct Row
    {
        const char* what;
        std::string linkPort; // the controller's, "" for none
        std::string refusal;  // the host's refusal of the link, "" for none
        std::string port;
        Messages messages;
        bool bound;
    };
    const Row table[] = {
        {"another terminal's port",
         "",
         "",
         "COM1",
         {"Port COM1 is already in use by another terminal"},
         false},
        {"a controller's link",
         "",
         "",
         "COM2",
         {"COM2 is the link of the navigation controller Pivra"},
         false},
        {"a terminal's port as the link", "COM1", linkRefusal, "COM3", {linkRefusal}, true},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.what);
        CDocumentFileContents contents;
        // A controller name is set only with a link port, so the first two rows connect no
        // controller.
        contents.tavro.m_sName = row.linkPort.empty() ? "" : "Keel";
        contents.tavro.m_sLinkPort = row.linkPort;
        contents.port.m_sName = row.port;
        // Only the last row refuses the link; its port COM3 is still bound, and the refusal is the
        // only message.
        m_host.m_sRefusal = row.refusal;
        m_messages.Clear();
        CBrevantoDoc doc(&m_host);
        std::string reason;
        ASSERT_TRUE(LoadDocument(doc, Encode(contents), &reason)) << reason;
        EXPECT_EQ(m_messages.Messages(), row.messages);
        EXPECT_EQ(doc.HasPort(), row.bound);
    }
    // The loads that asked for COM1 did not take it from the holder.
    EXPECT_EQ(holder.GetBoundPortName(), "COM1");
}

TEST_F(DocumentFileTest, SaveAndLoadBringsBackTheStoredFieldsOnly)
{
    CFakeBroker* com1 = m_host.AddPort("COM1");
    CBrevantoDoc saved(&m_host);
    CPortSettings port;
    port.m_sName = "COM1";
    port.m_nBaudRate = 38400;
    port.m_nDataBits = 7;
    port.m_nStopBits = 2;
    port.m_sParity = "Odd";
    port.m_sFlowControl = "Software";
    port.m_sPower = "48v";
    port.m_sDataType = "Nmea";
    ASSERT_TRUE(saved.ApplyPortSettings(port));
    CTerminalSettings terminal;
    terminal.m_crBackground = 0x123456;
    // Built with an explicit length so that the embedded NUL and the 8-bit byte stay in the name.
    terminal.m_sFontName = std::string("Mono\0Bold \xe9", 11);
    terminal.m_nFontSize = 0;
    terminal.m_bLocalEcho = 0;
    // The dialogs can store a negative history limit, so it must survive the round trip unchanged.
    terminal.m_nHistoryLimit = -1;
    terminal.m_bAppendCRLF = 1;
    saved.SetTerminalSettings(terminal);
    ASSERT_TRUE(WriteDocumentFile(saved, Path("round.bvd")));
    // Releases COM1 so that the loaded document can bind the same broker.
    saved.ReleasePort();

    CBrevantoDoc loaded(&m_host);
    std::string reason;
    ASSERT_TRUE(ReadDocumentFile(loaded, Path("round.bvd"), &reason)) << reason;
    EXPECT_EQ(loaded.GetBroker(), com1);
    const CPortSettings p = loaded.GetPortSettings();
    EXPECT_EQ(std::tie(p.m_sName, p.m_nBaudRate, p.m_nDataBits, p.m_nStopBits),
              std::make_tuple(std::string("COM1"), 38400, 7, 2));
    // The unstored port fields come back at their defaults, not at the values that were saved.
    EXPECT_EQ(
        std::tie(p.m_sParity, p.m_sFlowControl, p.m_sPower, p.m_sDataType),
        std::make_tuple(std::string("None"), std::string("None"), std::string("Off"), std::string("Ascii")));
    const CTerminalSettings t = loaded.GetTerminalSettings();
    // The foreground was never set and m_bAppendCRLF is not stored, so they come back as 0xF0F0F0
    // and 0.
    EXPECT_EQ(std::tie(t.m_crBackground, t.m_crForeground, t.m_sFontName, t.m_nFontSize, t.m_bLocalEcho,
                       t.m_nHistoryLimit, t.m_bAppendCRLF),
              std::make_tuple(0x123456u, 0xF0F0F0u, terminal.m_sFontName, 0, 0, -1, 0));
    EXPECT_TRUE(m_messages.Messages().empty());
}

TEST_F(DocumentFileTest, ShortForeignOrMissingFilesChangeNothing)
{
    m_host.AddPort("COM1");
    m_host.AddPort("COM2");
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    // Cuts that end inside the controller name, the link port, the port name, the baud rate, the
    // background colour and the font name, and one byte short of the end.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{5}, size_t{11}, size_t{20}, size_t{28}, size_t{40},
                       size_t{50}, size_t{66}})
        files.emplace_back("cut" + std::to_string(cut) + ".bvd", kControllerDocument.substr(0, cut));
    std::string badColour = kControllerDocument;
    // Byte 47 is the last byte of the foreground colour, which starts at 44, so the file is
    // complete but holds a colour the reader refuses.
    badColour[47] = '\x02';
    files.emplace_back("colour.bvd", badColour);
    for (const auto& [name, bytes] : files)
    {
        // The bytes are written in binary, so nothing is translated on the way.
        std::ofstream(Path(name.c_str()), std::ios::binary) << bytes;
    }
    // Never written, so opening it fails.
    files.emplace_back("missing.bvd", "");
    // A folder under a document's name, which cannot be read as a file.
    std::filesystem::create_directory(Path("folder.bvd"));
    files.emplace_back("folder.bvd", "");

    for (const auto& [name, bytes] : files)
    {
        SCOPED_TRACE(name);
        m_host.m_oTavro.m_sName = "Old";
        m_host.m_oTavro.m_sLinkPort = "COM5";
        // The fake's count of port calls before the read, so that the read can be shown to have
        // opened no port.
        const size_t portCalls = m_host.PortCalls().size();
        CBrevantoDoc doc(&m_host);
        std::string reason;
        EXPECT_FALSE(ReadDocumentFile(doc, Path(name.c_str()), &reason));
        // The reason must contain the file's path.
        EXPECT_NE(reason.find(Path(name.c_str())), std::string::npos) << reason;
        EXPECT_EQ(m_host.m_oTavro.m_sName + "@" + m_host.m_oTavro.m_sLinkPort, "Old@COM5");
        EXPECT_TRUE(m_host.m_adds.empty());
        EXPECT_EQ(m_host.PortCalls().size(), portCalls) << "no port was opened";
        EXPECT_FALSE(doc.HasPort());
        // The history limit stays at its default, so no record was taken from a refused file.
        EXPECT_EQ(doc.GetTerminalSettings().m_nHistoryLimit, CTerminalSettings().m_nHistoryLimit);
        EXPECT_TRUE(m_messages.Messages().empty());
    }
}

TEST_F(DocumentFileTest, AFailedSaveLeavesTheOldFileWhole)
{
    m_host.AddPort("COM1");
    CBrevantoDoc doc(&m_host);
    CPortSettings port;
    port.m_sName = "COM1";
    // The result is not checked here; the byte comparison below shows that the first save stored
    // the plain document.
    doc.ApplyPortSettings(port);
    ASSERT_TRUE(WriteDocumentFile(doc, Path("keep.bvd")));
    EXPECT_EQ(TestSupport::ReadFile(Path("keep.bvd")), kPlainDocument);

    CTerminalSettings terminal;
    terminal.m_nFontSize = 30;
    doc.SetTerminalSettings(terminal);
    // Fails only the Sync step, with ENOSPC, after the new bytes have been written.
    Platform::SetSafeWriteProbe([](Platform::ESafeWriteStep step, const std::string&, size_t)
                                { return step == Platform::ESafeWriteStep::Sync ? ENOSPC : 0; });
    std::string reason;
    EXPECT_FALSE(WriteDocumentFile(doc, Path("keep.bvd"), &reason));
    // The probe is removed before the checks, so a failing expectation cannot leave it set for
    // later tests.
    Platform::SetSafeWriteProbe({});
    // The reason carries the system's own text for ENOSPC.
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    // The earlier file is still whole: the font size of 30 that failed to save is not in it.
    EXPECT_EQ(TestSupport::ReadFile(Path("keep.bvd")), kPlainDocument);
}
