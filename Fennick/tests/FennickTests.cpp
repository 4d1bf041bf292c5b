/*
 * Checks the hot-key layer in two parts: the pure mapping from a Qt key press to a
 * Windows-compatible code with modifier bits (the Caps Lock bit included), and live delivery
 * through the application-wide filter into a shown window. The delivery fixture builds a main
 * window whose focused line edit sits beside a Control+N application shortcut. Each test can then
 * see whether a hot key was eaten (the action does not fire, the edit does not type) or passed on.
 * ReleaseFennick runs after each test, so no filter or target outlives it.
 */
#include <Fennick/Fennick.h>

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace Fennick;

TEST(FennickKeys, WindowsCodesAndModifierBits)
{
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        CHotKey expected;
    };
    // Function keys map to 112 plus their distance from F1, so F3 gives 114, with bit 16 added.
    // Letters and digits keep their Qt key as the code (Q is 81), and Control with Shift gives 1|2
    // = 3. Without Control or Alt, on the keypad, for F12 or for any other key the result is {0,
    // 0}.
    const Case cases[] = {
        {Qt::Key_F1, Qt::NoModifier, {112, 16}},
        {Qt::Key_F3, Qt::NoModifier, {114, 16}},
        {Qt::Key_F11, Qt::NoModifier, {122, 16}},
        {Qt::Key_F12, Qt::NoModifier, {0, 0}}, // not a hot key
        {Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, {116, 16 | 1 | 2}},
        {Qt::Key_F2, Qt::AltModifier, {113, 16 | 4}},
        {Qt::Key_A, Qt::ControlModifier, {65, 1}},
        {Qt::Key_Z, Qt::AltModifier, {90, 4}},
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, {81, 3}},
        {Qt::Key_0, Qt::ControlModifier, {48, 1}},
        {Qt::Key_9, Qt::AltModifier | Qt::ShiftModifier, {57, 6}},
        {Qt::Key_A, Qt::NoModifier, {0, 0}},    // typing
        {Qt::Key_A, Qt::ShiftModifier, {0, 0}}, // typing
        {Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier, {0, 0}},
        {Qt::Key_Return, Qt::ControlModifier, {0, 0}},
        {Qt::Key_Comma, Qt::AltModifier, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HotKeyFromKeyPress(c.key, c.modifiers), c.expected) << "key " << c.key;
}

// Caps Lock adds bit 8 to a hot key and makes nothing else one; X11 is the platform that tells.
TEST(FennickKeys, CapsLockBit)
{
    // F3 with Caps Lock on gives 114 with 16|8 = 24; the bit is only added to a hot key and never
    // makes a plain letter one.
    EXPECT_EQ(HotKeyFromKeyPress(Qt::Key_F3, Qt::NoModifier, true), (CHotKey{114, 16 | 8}));
    EXPECT_EQ(HotKeyFromKeyPress(Qt::Key_A, Qt::ControlModifier, true), (CHotKey{65, 1 | 8}));
    EXPECT_EQ(HotKeyFromKeyPress(Qt::Key_A, Qt::NoModifier, true), (CHotKey{0, 0})) << "typing stays typing";
    struct Case
    {
        const char* platform;
        quint32 native;
        bool on;
    };
    // Only "xcb" with bit 0x2 set reports the lock: 0x1|0x10 lacks that bit, and the same 0x2 on
    // wayland or offscreen is ignored.
    const Case cases[] = {
        {"xcb", 0x2, true},         {"xcb", 0x2 | 0x4 | 0x10, true}, {"xcb", 0x0, false},
        {"xcb", 0x1 | 0x10, false}, {"wayland", 0x2, false},         {"offscreen", 0x2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CapsLockFromNative(QString::fromLatin1(c.platform), c.native), c.on)
            << c.platform << " " << c.native;
}

TEST(FennickKeys, EventTypeIsTheRegisteredMessage)
{
    // The test expects the registered number to be at least 0xC000, and repeated calls to give the
    // same type.
    EXPECT_GE(static_cast<int>(HotKeyEventType()), 0xC000);
    EXPECT_EQ(HotKeyEventType(), HotKeyEventType());
}

namespace
{

// A target that records what it gets and accepts it when told to.
class CTarget : public QObject
{
public:
    // m_bAccept decides whether the event is accepted and so whether the filter eats the key;
    // m_received keeps each delivered code and bit set in order.
    bool m_bAccept = false;
    std::vector<CHotKey> m_received;

protected:
    // Returning true alone does not eat the key: Deliver also needs isAccepted, which m_bAccept
    // sets, so a target can see a key and still let it go on.
    bool event(QEvent* event) override
    {
        if (event->type() != HotKeyEventType())
            return QObject::event(event);
        auto* hot = static_cast<CHotKeyEvent*>(event);
        // wParam and lParam are cast back into CHotKey fields so received events compare directly
        // with expected ones.
        m_received.push_back({static_cast<int>(hot->wParam), static_cast<int>(hot->lParam)});
        event->setAccepted(m_bAccept);
        return true;
    }
};

class FennickDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.setCentralWidget(m_edit);
        m_action = new QAction("New", &m_window);
        // An application-wide Control+N lets the shortcut fire from the focused line edit; it is
        // the accelerator the tests expect to be suppressed only when the target accepts.
        m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
        m_action->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(m_action, &QAction::triggered, [this] { ++m_nTriggered; });
        m_window.addAction(m_action);
        m_window.show();
        m_window.activateWindow();
        m_edit->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    // Removing the filter here lets the next test start with FennickInstalled at 0.
    void TearDown() override { ReleaseFennick(); }

    // The entry point takes a pointer to a variable that holds the QObject pointer, plus a 4-byte
    // value the layer ignores.
    void Target(QObject* target)
    {
        void* handle = target;
        const uint32_t value = 0;
        SetFennick(&handle, &value);
    }

    QMainWindow m_window;
    QLineEdit* m_edit = new QLineEdit;
    QAction* m_action = nullptr;
    int m_nTriggered = 0;
};

} // namespace

TEST_F(FennickDelivery, AcceptedHotKeyIsEatenRefusedOneGoesOn)
{
    CTarget target;
    Target(&target);
    EXPECT_EQ(FennickInstalled(), 1);

    target.m_bAccept = true;
    QTest::keyClick(m_edit, Qt::Key_F3);
    // The press passes the filter as a shortcut override and again at several objects, yet reaches
    // the target once because its key, modifiers and timestamp match the kept press.
    ASSERT_EQ(target.m_received.size(), 1u); // once, though the key passes the filter several times
    EXPECT_EQ(target.m_received[0], (CHotKey{114, 16}));

    // Refused: the accelerator still fires and typing still types.
    target.m_bAccept = false;
    // Control+N maps to {78, 1}. Refused, it is delivered but not eaten, so the shortcut fires.
    QTest::keyClick(m_edit, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(m_nTriggered, 1);
    ASSERT_EQ(target.m_received.size(), 2u);
    EXPECT_EQ(target.m_received[1], (CHotKey{78, 1}));

    // Accepted: the accelerator does not fire.
    target.m_bAccept = true;
    // Once the event is accepted, the filter accepts the shortcut override and returns true, so
    // the action count stays at 1.
    QTest::keyClick(m_edit, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(m_nTriggered, 1);
    EXPECT_EQ(target.m_received.size(), 3u);

    // A plain letter is not a hot key at all.
    QTest::keyClick(m_edit, Qt::Key_X);
    EXPECT_EQ(m_edit->text(), QStringLiteral("x"));
    EXPECT_EQ(target.m_received.size(), 3u);

    // The same key pressed again is delivered again.
    QTest::keyClick(m_edit, Qt::Key_F3);
    // The release between the clicks cleared the kept press, so the second F3 counts as new.
    EXPECT_EQ(target.m_received.size(), 4u);
}

TEST_F(FennickDelivery, LatestTargetOnlyUntilReleased)
{
    CTarget first, second;
    Target(&first);
    // A second call replaces the target only; the filter installed by the first call stays.
    Target(&second);
    QTest::keyClick(m_edit, Qt::Key_F1);
    EXPECT_TRUE(first.m_received.empty());
    ASSERT_EQ(second.m_received.size(), 1u);

    {
        CTarget gone;
        Target(&gone);
    }
    // The target is held in a QPointer, so after gone is destroyed it reads null and Deliver sends
    // nothing.
    QTest::keyClick(m_edit, Qt::Key_F1); // a target that went away is not touched
    EXPECT_EQ(second.m_received.size(), 1u);

    Target(&second);
    // After release the filter is deleted, so F1 reaches no one even though second still exists.
    ReleaseFennick();
    EXPECT_EQ(FennickInstalled(), 0);
    QTest::keyClick(m_edit, Qt::Key_F1);
    EXPECT_EQ(second.m_received.size(), 1u);

    // Null arguments are ignored.
    SetFennick(nullptr, nullptr);
    // A null window pointer returns before any filter is made.
    EXPECT_EQ(FennickInstalled(), 0);
}
