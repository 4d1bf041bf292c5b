// Document and view over a pseudo-terminal pair that the COM map offers as COM7, with the real
// serial agent.
#include "CBrevantoView.h"
#include "CPortSettingsDlg.h"
#include "Registry.h"

#include <Comms/CCommsManager.h>
#include <Mendrel/CQuickView.h>
#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/PtyPair.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <TestSupport/Files.h>
#include <TestSupport/QuickViewText.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

TEST(EndToEnd, TerminalOverPseudoTerminal)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    SetRegistryBackend(nullptr);
    const std::string logs = config.path().toStdString() + "/logs";
    CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(logs);

    TestSupport::CPtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    TestSupport::CScopedComPorts com("COM7=" + pty.SlavePath());
    auto* serial = new CCommsManager; // the real serial agent, owned by the host's manager
    TestSupport::CFakeTerminalHost host(serial);
    TestSupport::CMessageRecorder messages;

    auto doc = std::make_unique<CBrevantoDoc>(&host);
    auto view = std::make_unique<CBrevantoView>(doc.get());
    view->resize(400, 300);
    view->show();

    // The operator picks COM7 in the port dialog and presses OK.
    SetDialogRunner(
        [](QDialog& dialog)
        {
            auto& dlg = static_cast<CPortSettingsDlg&>(dialog);
            const int index = dlg.NameCombo()->findText("COM7");
            if (index < 0)
                return int(QDialog::Rejected);
            dlg.NameCombo()->setCurrentIndex(index);
            dlg.accept();
            return dlg.result();
        });
    view->OnPortSettings();
    SetDialogRunner(nullptr);
    ASSERT_TRUE(doc->HasPort()) << "COM7 was not offered or not opened";
    EXPECT_EQ(doc->GetTitle(), "Port_COM7");
    const auto termios = pty.SlaveSettings();
    ASSERT_TRUE(termios.has_value());
    EXPECT_EQ(cfgetospeed(&*termios), B9600);
    EXPECT_EQ(termios->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(termios->c_cflag & (PARENB | CSTOPB), 0u);

    // Typed keys reach the far end.
    QTest::keyClicks(view->GetLineView(), "ab");
    QTest::keyClick(view->GetLineView(), Qt::Key_Return);
    // The line view hands keys up through the event queue, so events are handled while waiting.
    std::string far;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            far += pty.Read(3 - far.size(), 10);
            return far.size() >= 3;
        },
        5000));
    EXPECT_EQ(far, "ab\r");

    // Data from the far end is shown and logged.
    ASSERT_TRUE(pty.Write("HELLO\r\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return TestSupport::QuickViewText(view->GetLineView()).contains("HELLO"); }, 10000));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Terminal output on COM7 "));
    const std::string log = TestSupport::ReadFile(files[0].string());
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(, \d\d:\d\d:\d\d\.\d{3}, HELLO\n)"))) << log;

    // Closing gives the port back: another terminal can take it.
    view.reset();
    doc.reset();
    EXPECT_EQ(serial->GetActualBroker("COM7"), nullptr);
    CBrevantoDoc again(&host);
    CPortSettings port;
    port.m_sName = "COM7";
    EXPECT_TRUE(again.ApplyPortSettings(port));
    EXPECT_TRUE(messages.Messages().empty());
}

} // namespace
