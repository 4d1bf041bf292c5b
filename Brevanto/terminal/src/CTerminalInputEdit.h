// An input box that sends each character typed into it to its terminal view's port, as the view
// does with its own keys: one Ascii telegram per character, CR sent as CR LF. With echo on (the
// default) the character also appears in the box. Nothing in the terminal makes one; a window
// that wants a separate input line may.
#pragma once

#include <Vantrel/CTelegram.h>

#include <QPlainTextEdit>

#include <string>

class CTerminalInputEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    // The parent is expected to be a terminal view; under any other parent nothing is sent.
    explicit CTerminalInputEdit(QWidget* parent = nullptr);
    ~CTerminalInputEdit() override;

    // 1 shows each sent character in the box too; any other value does not.
    void SetEcho(const int& flag);
    // A bold, antialiased face of that pixel height (the face cut to 31 characters); an empty
    // face or a height of 0 or less gives the box back its default font.
    void SetFont(const std::string& face, const int& height);
    // Each byte of the text as if typed, each one followed by a typed CR. From another thread
    // the text is handed to the box's own thread and sent there, in order.
    void SendText(const std::string& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

    // One typed character (a byte).
    void OnChar(int byte);
    // Typed characters stay in the box and nothing is sent (off at construction).
    int m_nLocalMode = 0;

private:
    void Show(int byte);

    CTelegram m_oTelegram; // reused for every character sent
    int m_nEcho = 1;
};
