#include "CBrevantoApp.h"

#include "CBrevantoDoc.h"
#include "CMainFrame.h"
#include "DesktopRegistration.h"
#include "DocumentFiles.h"
#include "Registry.h"
#include "TerminalHost.h"

#include <Comms/CCommsManager.h>
#include <Quorlan/CQuorlan.h>
#include <Vantrel/CPortManager.h>
#include <VantrelUi/CDebugThread.h>

#include <QCommandLineParser>

CBrevantoApp::CBrevantoApp(OptionsHook adjustOptions) : m_adjustOptions(std::move(adjustOptions)) {}

CBrevantoApp::~CBrevantoApp()
{
    ExitInstance();
}

bool CBrevantoApp::InitInstance(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brevanto terminal"));
    parser.addHelpOption();
    const QCommandLineOption noSplash(QStringLiteral("no-splash"),
                                      QStringLiteral("Start without the splash window."));
    parser.addOption(noSplash);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A Brevanto document (*.bvd) to open."));
    parser.process(arguments);

    // Before any setting is read: a settings file that would hang the reader is left alone.
    if (const std::string refused = GuardSettingsFiles(); !refused.empty())
        ShowOperatorFileMessage(refused); // it names the file

    // Traffic views open through CPortManager::DisplayView; no menu of the program opens one.
    CPortManager::SetViewFactory(&CommsViewFactory());

    CMainFrame::COptions options;
    options.splash = !parser.isSet(noSplash) && qEnvironmentVariableIsEmpty("BREVANTO_NO_SPLASH");
    options.makeSerialAgent = [] { return new CCommsManager(); };
    // The controller agent is asked after the serial agent; the port manager owns both.
    options.makeTavroAgent = [] { return new CQuorlan(); };
    if (m_adjustOptions)
        m_adjustOptions(options);
    m_pMainFrame = std::make_unique<CMainFrame>(std::move(options));

    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty())
    {
        if (!OpenDocumentFile(files.front()))
            return false;
    }
    else
    {
        m_pMainFrame->NewDocument();
    }
    m_pMainFrame->show();
    return true;
}

CBrevantoDoc* CBrevantoApp::OpenDocumentFile(const QString& path)
{
    return m_pMainFrame ? m_pMainFrame->GetDocumentFiles()->OpenDocumentFile(path) : nullptr;
}

void CBrevantoApp::RegisterWithDesktop(const QString& program, const QString& dataFolder)
{
    const QString refused = DesktopRegistration::Register(program, dataFolder);
    if (!refused.isEmpty() && m_pMainFrame)
        m_pMainFrame->ShowStatusText(
            QStringLiteral("The document type was not registered with the desktop: ") + refused);
}

void CBrevantoApp::ExitInstance()
{
    // Documents (their script and receive threads) first, then the hook, the port manager with
    // its agents, the bars and the store: the frame's destructor keeps that order.
    m_pMainFrame.reset();
    CPortManager::SetViewFactory(nullptr);
}
