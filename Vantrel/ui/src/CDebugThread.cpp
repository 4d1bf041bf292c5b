/*
 * Shows a CDebugOutDlg window for one named port and acts as that port's view. The factory builds
 * a CDebugThread, passes it the broker, name and decoder, sets the title and calls InitInstance to
 * create and show the dialog. A decoder belongs to the view until the dialog exists and is then
 * handed to the dialog. Whatever decoder a connect or disconnect hands back is deleted here.
 * ExitInstance, which CloseDialog and the destructor also reach, detaches and hides the dialog and
 * schedules its deletion.
 */
#include <VantrelUi/CDebugThread.h>

#include <VantrelUi/CDebugOutDlg.h>

#include <Vantrel/CDebugDecoder.h>

#include <Platform/Text.h>

#include <utility>

namespace
{

QString Latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

class CCommsViewFactory : public IPortViewFactory
{
public:
    std::unique_ptr<IPortView> CreateView(CVantrel& broker, const std::string& name, const std::string& title,
                                          CDebugDecoder* decoder) override
    {
        // The three-argument SetUp sets the title to the bare name, and SetTitle below replaces it
        // with the manager's title.
        auto view = std::make_unique<CDebugThread>();
        view->SetUp(&broker, name, decoder);
        // The manager has made the title already ("%s on %s", or the name).
        view->SetTitle(title);
        view->InitInstance();
        return view;
    }
};

} // namespace

CDebugThread::~CDebugThread()
{
    CloseDialog();
    delete m_pDecoder;
}

void CDebugThread::SetUp(CVantrel* broker, const std::string& name, const std::string& title,
                         CDebugDecoder* decoder)
{
    if (broker)
        m_pBroker = broker;
    m_pDecoder = decoder;
    m_sName = name;
    m_sTitle = Latin1(title.empty() ? name : Platform::StrFormat("%s on %s", title.c_str(), name.c_str()));
}

void CDebugThread::SetUp(CVantrel* broker, const std::string& name, CDebugDecoder* decoder)
{
    SetUp(broker, name, std::string(), decoder);
}

void CDebugThread::SetTitle(const std::string& title)
{
    m_sTitle = Latin1(title);
}

bool CDebugThread::InitInstance()
{
    if (m_pDialog)
        return true;
    m_pDialog = new CDebugOutDlg(m_sTitle, nullptr, m_sName);
    m_pDialog->ConnectVantrel(m_pBroker);
    // std::exchange empties m_pDecoder so the destructor does not delete a decoder the dialog now
    // holds, and the decoder ConnectDecoder returns is deleted.
    if (m_pDecoder)
        delete m_pDialog->ConnectDecoder(std::exchange(m_pDecoder, nullptr));
    m_pDialog->show();
    return true;
}

void CDebugThread::ShowDebugDlg(CDebugDecoder* decoder)
{
    if (!m_pDialog)
    {
        delete decoder;
        return;
    }
    m_pDialog->showNormal();
    m_pDialog->raise();
    m_pDialog->activateWindow();
    // A null decoder disconnects the current one, and the old decoder is deleted unless it is the
    // one just connected.
    CDebugDecoder* previous = decoder ? m_pDialog->ConnectDecoder(decoder) : m_pDialog->DisconnectDecoder();
    if (previous != decoder)
        delete previous;
}

void CDebugThread::CloseDialog()
{
    ExitInstance();
}

void CDebugThread::ExitInstance()
{
    if (!m_pDialog)
        return;
    m_pDialog->DisconnectVantrel();
    m_pDialog->hide();
    // Later: this may be called from within the window's own close handling.
    m_pDialog->deleteLater();
    m_pDialog.clear();
}

IPortViewFactory& CommsViewFactory()
{
    static CCommsViewFactory factory;
    return factory;
}
