#include "DocumentFile.h"

#include "CBrevantoDoc.h"
#include "DocumentArchive.h"

#include <Platform/SafeFile.h>
#include <Platform/Text.h>

#include <QPointer>

std::string StoreDocument(const CBrevantoDoc& document)
{
    ITerminalHost* host = document.GetHost();
    const CTavroSettings* record = host ? host->GetTavroRecord() : nullptr;
    return EncodeDocumentFile(record ? *record : CTavroSettings(), document.GetPortSettings(),
                              document.GetTerminalSettings());
}

bool LoadDocument(CBrevantoDoc& document, std::string_view bytes, std::string* reason,
                  std::function<void()> loaded)
{
    CDocumentFileContents contents;
    if (!DecodeDocumentFile(bytes, contents, reason))
        return false;

    // The program's one controller record: opening a document replaces the set-up of the program.
    ITerminalHost* host = document.GetHost();
    if (CTavroSettings* record = host ? host->GetTavroRecord() : nullptr)
        *record = contents.tavro;

    // The port is bound once the controller's connection has ended (its ports may be the
    // document's); the document may have been closed by then.
    auto bind = [target = QPointer<CBrevantoDoc>(&document), port = contents.port,
                 terminal = contents.terminal, loaded = std::move(loaded)]
    {
        if (!target)
            return;
        target->BindPort(port); // a failure is said there, once, with its reason
        target->SetTerminalSettings(terminal);
        if (loaded)
            loaded();
    };
    if (contents.tavro.m_sLinkPort.empty())
    {
        bind();
        return true;
    }
    auto afterConnecting = [bind = std::move(bind)](ETavroAdd result)
    {
        // A refused link has been said by the host, with its reason; so has a link port that
        // could not be opened (in the status bar), which this box does not repeat.
        if (result == ETavroAdd::Failed)
            ShowOperatorMessage("TAVRO Failed to initialise...!");
        bind();
    };
    if (host)
        host->AddTavros(std::move(afterConnecting));
    else
        afterConnecting(ETavroAdd::Failed);
    return true;
}

bool WriteDocumentFile(const CBrevantoDoc& document, const std::string& path, std::string* reason)
{
    return Platform::WriteFileSafely(path, StoreDocument(document), reason);
}

bool ReadDocumentFile(CBrevantoDoc& document, const std::string& path, std::string* reason,
                      std::function<void()> loaded)
{
    std::string bytes;
    std::string error;
    switch (Platform::ReadRegularFile(path, kMaxDocumentFileBytes, bytes, &error))
    {
    case Platform::EReadFile::Read:
        break;
    case Platform::EReadFile::Missing:
        if (reason)
            *reason = "cannot read " + path + ": no such file";
        return false;
    case Platform::EReadFile::Failed:
        if (reason)
            *reason = error;
        return false;
    }
    std::string why;
    if (LoadDocument(document, bytes, &why, std::move(loaded)))
        return true;
    if (reason)
        *reason = path + " is not a Brevanto document: " + why;
    return false;
}
