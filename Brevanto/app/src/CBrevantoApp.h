// The application: builds the main frame with its port agents, opens the document the command
// line names (or a new one), and shows the frame.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CBrevantoDoc;
class CMainFrame;
struct CMainFrameOptions;

class CBrevantoApp
{
public:
    // Changes the frame's options after the program has set them (tests put the serial agent
    // on a simulated line); empty: the program's own.
    using OptionsHook = std::function<void(CMainFrameOptions&)>;
    explicit CBrevantoApp(OptionsHook adjustOptions = {});
    ~CBrevantoApp();

    // The arguments as the program got them. False ends the program (no frame, or a document
    // that could not be opened).
    bool InitInstance(const QStringList& arguments);
    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    // Opens a document file (and lists it with the recent files); null with a message to the
    // operator when it cannot.
    CBrevantoDoc* OpenDocumentFile(const QString& path);
    // Makes the document type and `program` known to the desktop for this user (under
    // `dataFolder`, the user's data folder when empty); what was not done is said in the status bar.
    void RegisterWithDesktop(const QString& program, const QString& dataFolder = QString());
    // Closes the frame and everything it holds, in order.
    void ExitInstance();

private:
    OptionsHook m_adjustOptions;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
