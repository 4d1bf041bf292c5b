// The application: builds the main frame with its port agents, opens the document the command
// line names (or a new one), and shows the frame.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CBrevantoDoc;
class CMainFrame;

class CBrevantoApp
{
public:
    // Reads a document file into a new document; installed by the document-file code. Without
    // one, a file named on the command line cannot be opened.
    using DocumentLoader = std::function<bool(CBrevantoDoc& document, const QString& path)>;
    static void SetDocumentLoader(DocumentLoader loader);

    CBrevantoApp();
    ~CBrevantoApp();

    // The arguments as the program got them. False ends the program (no frame, or a document
    // that could not be opened).
    bool InitInstance(const QStringList& arguments);
    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    // Opens a document file; false with a message to the operator when it cannot.
    CBrevantoDoc* OpenDocumentFile(const QString& path);
    // Closes the frame and everything it holds, in order.
    void ExitInstance();

private:
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
