/*
 * Tests CTerminalInputEdit placed inside a CBrevantoView whose document can bind a fake COM7
 * broker. The tests cover which keys go out as telegrams, what is echoed into the edit, local
 * mode, and an edit with no bound port or whose parent is not a terminal view. They also cover
 * SendText from the GUI thread and from another thread, and font selection. The fixture points
 * QSettings and the log path at a temporary directory before building the document and the view.
 * Sent reads the broker's transmissions from m_nSeen onward, so a case sets m_nSeen first to see
 * only its own telegrams.
 */
#include "CBrevantoView.h"
#include "CTerminalInputEdit.h"
#include "Registry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <TestSupport/FakeTerminalHost.h>
#include <thread>
#include <vector>

namespace
{

// Reaches the local-mode flag, which nothing in the terminal sets.
class CTestInputEdit : public CTerminalInputEdit
{
public:
    using CTerminalInputEdit::CTerminalInputEdit;
    // Writes the protected local-mode flag directly.
    void SetLocalMode(int flag) { m_nLocalMode = flag; }
};

// One keystroke: key code, modifiers, and the text the key event carries; keys without a character
// carry empty text.
struct CKey
{
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

const CKey kA{Qt::Key_A, Qt::NoModifier, "a"};
const CKey kB{Qt::Key_B, Qt::NoModifier, "b"};
const CKey kC{Qt::Key_C, Qt::NoModifier, "c"};
const CKey kTilde{Qt::Key_AsciiTilde, Qt::ShiftModifier, "~"};
const CKey kEnter{Qt::Key_Return, Qt::NoModifier, "\r"};
const CKey kBackspace{Qt::Key_Backspace, Qt::NoModifier, "\b"};
const CKey kTab{Qt::Key_Tab, Qt::NoModifier, "\t"};
// Ctrl+C carries the control character 0x03 as its text.
const CKey kCtrlC{Qt::Key_C, Qt::ControlModifier, "\x03"};
// Empty text marks a key that produces no character.
const CKey kLeft{Qt::Key_Left, Qt::NoModifier, ""};
const CKey kF1{Qt::Key_F1, Qt::NoModifier, ""};

// sendEvent delivers press and release synchronously, so the edit has handled both before Type
// returns.
void Type(QWidget* widget, const std::vector<CKey>& keys)
{
    for (const CKey& k : keys)
    {
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text);
        QApplication::sendEvent(widget, &release);
    }
}

class InputEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        // Settings are redirected to the temporary directory before anything reads them, so the
        // tests neither see nor change the user's settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        SetRegistryBackend(nullptr);
        CRegistryString(REGISTRY_LOG_FILE_PATH, "").Set(m_config.path().toStdString() + "/logs");
        m_pBroker = m_host.AddPort("COM7");
        m_doc = std::make_unique<CBrevantoDoc>(&m_host);
        m_view = std::make_unique<CBrevantoView>(m_doc.get());
    }
    void TearDown() override
    {
        // The view is destroyed before the document it was built on.
        m_view.reset();
        m_doc.reset();
    }
    void Bind()
    {
        // Starts from the document's current settings and changes only the name, so the defaults
        // are kept.
        CPortSettings port = m_doc->GetPortSettings();
        port.m_sName = "COM7";
        ASSERT_TRUE(m_doc->ApplyPortSettings(port));
    }
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> sent;
        const std::vector<CTelegram> all = m_pBroker->Transmitted();
        for (size_t i = m_nSeen; i < all.size(); ++i)
        {
            const CTelegram& t = all[i];
            // Every telegram the edit sends is expected to be of type eAscii.
            EXPECT_EQ(t.m_eType, eAscii);
            sent.push_back(t.m_sData);
        }
        return sent;
    }

    QTemporaryDir m_config;
    TestSupport::CFakeTerminalHost m_host;
    TestSupport::CFakeBroker* m_pBroker = nullptr;
    size_t m_nSeen = 0; // telegrams sent before the case at hand
    std::unique_ptr<CBrevantoDoc> m_doc;
    std::unique_ptr<CBrevantoView> m_view;
};

TEST_F(InputEditTest, TypedCharactersSentEchoedOrKept)
{
    Bind();
    struct CCase
    {
        const char* name;
        int local;
        int echo;
        std::vector<CKey> keys;
        std::vector<std::string> sent;
        QString shown;
    };
    // Echo shows text only when it is 1, so echo 2 behaves as off. Enter goes out as "\r\n" and
    // shows as a newline. Left moves the cursor, so c lands between a and b. In local mode nothing
    // is sent; printable characters and CR are kept even with echo off.
    const CCase cases[] = {
        {"a character is sent and echoed", 0, 1, {kA, kTilde}, {"a", "~"}, "a~"},
        {"echo off: sent only", 0, 0, {kA}, {"a"}, ""},
        {"echo 2 is not on", 0, 2, {kA}, {"a"}, ""},
        {"CR goes out as CR LF", 0, 1, {kA, kEnter}, {"a", "\r\n"}, "a\n"},
        {"control characters are sent", 0, 1, {kCtrlC, kTab}, {"\x03", "\t"}, "\t"},
        {"backspace is sent and rubs out the echo", 0, 1, {kA, kB, kBackspace}, {"a", "b", "\b"}, "a"},
        {"keys without a character move the cursor", 0, 1, {kA, kB, kLeft, kC}, {"a", "b", "c"}, "acb"},
        {"F1 is swallowed", 0, 1, {kF1}, {}, ""},
        {"local: printable characters and CR stay", 1, 1, {kA, kEnter, kTilde}, {}, "a\n~"},
        {"local: other characters are dropped", 1, 1, {kA, kTab, kCtrlC, kBackspace}, {}, "a"},
        {"local without echo still keeps them", 1, 0, {kA}, {}, "a"},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts counting from the broker's current total.
        m_nSeen = m_pBroker->TransmitCount();
        // A fresh edit is parented to the view each time, so local mode and echo do not carry
        // over; it is deleted before the next case.
        auto* edit = new CTestInputEdit(m_view.get());
        edit->SetLocalMode(c.local);
        edit->SetEcho(c.echo);
        Type(edit, c.keys);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(edit->toPlainText(), c.shown);
        delete edit;
    }
}

TEST_F(InputEditTest, WithoutAPortOnlyTheEchoShows)
{
    // The document has no port.
    CTerminalInputEdit unbound(m_view.get());
    // With no port bound, the echo still shows, Enter included.
    Type(&unbound, {kA, kEnter});
    EXPECT_EQ(unbound.toPlainText(), "a\n");

    // A parent that is not a terminal view.
    Bind();
    QWidget other;
    // Once bound, an edit whose parent is not a CBrevantoView still echoes but sends nothing.
    CTerminalInputEdit stray(&other);
    Type(&stray, {kB});
    EXPECT_EQ(stray.toPlainText(), "b");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(InputEditTest, SendTextTypesEachCharacterWithACr)
{
    Bind();
    CTerminalInputEdit edit(m_view.get());
    // Each character is sent and echoed as if typed, followed by CR, which goes out as "\r\n".
    edit.SendText("ab");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"a", "\r\n", "b", "\r\n"}));
    EXPECT_EQ(edit.toPlainText(), "a\nb\n");

    // From another thread the text is sent on the edit's own thread, in order.
    m_nSeen = m_pBroker->TransmitCount();
    std::thread other(
        [&edit]
        {
            edit.SendText("x");
            edit.SendText("yz");
        });
    other.join();
    // PumpUntil processes events until six more telegrams arrive: x, y and z, each with its
    // "\r\n".
    ASSERT_TRUE(TestSupport::PumpUntil([this] { return m_pBroker->TransmitCount() >= m_nSeen + 6; }));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"x", "\r\n", "y", "\r\n", "z", "\r\n"}));
    EXPECT_EQ(edit.toPlainText(), "a\nb\nx\ny\nz\n");
}

TEST(InputEditFont, BoldAntialiasedOrTheDefault)
{
    // The font of a freshly built edit is the reference for the cases that must leave the default.
    const QFont standard = CTerminalInputEdit().font();
    struct CCase
    {
        std::string face;
        int height;
        bool set;
        QString family;
    };
    const std::string longFace(40, 'F');
    // A 40-character face comes out as 31 characters. An empty face, or a height of zero or below,
    // leaves the default font even after another font was set.
    const CCase cases[] = {
        {"Tahoma", 12, true, "Tahoma"},
        {longFace, 30, true, QString(31, 'F')},
        {"", 12, false, {}},
        {"Tahoma", 0, false, {}},
        {"Tahoma", -3, false, {}},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.face + " " + std::to_string(c.height));
        CTerminalInputEdit edit;
        // Set before, so that an empty face also undoes an earlier font.
        edit.SetFont("Courier", 20);
        edit.SetFont(c.face, c.height);
        if (!c.set)
        {
            EXPECT_EQ(edit.font(), standard);
            continue;
        }
        // A set font uses the face and pixel height given, in bold with antialiasing preferred.
        EXPECT_EQ(edit.font().family(), c.family);
        EXPECT_EQ(edit.font().pixelSize(), c.height);
        EXPECT_EQ(edit.font().weight(), QFont::Bold);
        EXPECT_EQ(edit.font().styleStrategy(), QFont::PreferAntialias);
    }
}

} // namespace
