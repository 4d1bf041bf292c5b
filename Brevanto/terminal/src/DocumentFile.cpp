#include "DocumentFile.h"

#include "CBrevantoDoc.h"
#include "DocumentArchive.h"

#include <Platform/SafeFile.h>
#include <Platform/Text.h>

std::string StoreDocument(const CBrevantoDoc& document)
{
    ITerminalHost* host = document.GetHost();
    const CTavroSettings* record = host ? host->GetTavroRecord() : nullptr;
    return EncodeDocumentFile(record ? *record : CTavroSettings(), document.GetPortSettings(),
                              document.GetTerminalSettings());
}

bool LoadDocument(CBrevantoDoc& document, std::string_view bytes, std::string* reason)
{
    CDocumentFileContents contents;
    if (!DecodeDocumentFile(bytes, contents, reason))
        return false;

    // The program's one controller record: opening a document replaces the set-up of the program.
    ITerminalHost* host = document.GetHost();
    if (CTavroSettings* record = host ? host->GetTavroRecord() : nullptr)
        *record = contents.tavro;
    if (!contents.tavro.m_sLinkPort.empty() && !(host && host->AddTavros()))
        ShowOperatorMessage("TAVRO Failed to initialise...!");

    if (!document.ApplyPortSettings(contents.port))
        ShowOperatorMessage(
            Platform::StrFormat("Could not initialise port %s", contents.port.m_sName.c_str()));

    document.SetTerminalSettings(contents.terminal);
    return true;
}

bool WriteDocumentFile(const CBrevantoDoc& document, const std::string& path, std::string* reason)
{
    return Platform::WriteFileSafely(path, StoreDocument(document), reason);
}

bool ReadDocumentFile(CBrevantoDoc& document, const std::string& path, std::string* reason)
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
    if (LoadDocument(document, bytes, &why))
        return true;
    if (reason)
        *reason = path + " is not a Brevanto document: " + why;
    return false;
}
