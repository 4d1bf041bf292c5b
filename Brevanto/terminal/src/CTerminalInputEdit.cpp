#include "CTerminalInputEdit.h"

#include "CBrevantoView.h"
#include "KeyInput.h"

#include <Vantrel/CVantrel.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QThread>

CTerminalInputEdit::CTerminalInputEdit(QWidget* parent) : QPlainTextEdit(parent), m_oTelegram(eAscii) {}

CTerminalInputEdit::~CTerminalInputEdit() = default;

void CTerminalInputEdit::SetEcho(const int& flag)
{
    m_nEcho = flag;
}

void CTerminalInputEdit::SetFont(const std::string& face, const int& height)
{
    if (face.empty() || height <= 0)
    {
        // A font without set attributes takes the inherited one again.
        setFont(QFont());
        return;
    }
    QFont font(QString::fromLatin1(face.substr(0, 31)));
    font.setWeight(QFont::Bold);
    font.setPixelSize(height);
    font.setStyleStrategy(QFont::PreferAntialias);
    setFont(font);
}

void CTerminalInputEdit::SendText(const std::string& text)
{
    if (QThread::currentThread() != thread())
    {
        // A widget is touched on its own thread only; the queued call is dropped if the box
        // goes first.
        QMetaObject::invokeMethod(
            this, [this, text] { SendText(text); }, Qt::QueuedConnection);
        return;
    }
    for (const char c : text)
    {
        OnChar(static_cast<unsigned char>(c));
        OnChar(13);
    }
}

void CTerminalInputEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1)
    {
        event->accept(); // swallowed: no help from here
        return;
    }
    const int byte = KeyEventToByte(*event);
    if (byte < 0)
    {
        // Moving the cursor, selecting and the like.
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    OnChar(byte);
}

void CTerminalInputEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Composed characters are typed characters too; those beyond one byte cannot be sent.
    for (const QChar c : event->commitString())
        if (c.unicode() <= 0xFF)
            OnChar(c.unicode());
    event->accept();
}

void CTerminalInputEdit::OnChar(int byte)
{
    if (m_nLocalMode)
    {
        if (byte == 13 || (byte >= 32 && byte <= 127))
            Show(byte);
        return;
    }
    // Only a terminal view has a port to send to.
    if (const auto* view = qobject_cast<const CBrevantoView*>(parentWidget()))
    {
        CBrevantoDoc* document = view->GetDocument();
        if (CVantrel* broker = document ? document->GetBroker() : nullptr)
        {
            m_oTelegram =
                CTelegram(eAscii, byte == 13 ? std::string("\r\n") : std::string(1, static_cast<char>(byte)));
            uint32_t timeout = 0;
            broker->eTelegramTransmit(m_oTelegram, timeout);
        }
    }
    if (m_nEcho == 1)
        Show(byte);
}

void CTerminalInputEdit::Show(int byte)
{
    if (byte == 13)
        insertPlainText(QStringLiteral("\n"));
    else if (byte == 8)
        textCursor().deletePreviousChar();
    else if (byte == 9 || byte >= 32)
        insertPlainText(QString(QChar(byte)));
    // Other control characters have nothing to show.
}
