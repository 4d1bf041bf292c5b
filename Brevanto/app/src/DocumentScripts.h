// The script runner's view of a terminal document, as the main frame gives it to each document's
// runner.
#pragma once

#include "CBrevantoDoc.h"
#include "CScriptRunner.h"

class CDocumentScripts final : public IScriptDocument
{
public:
    explicit CDocumentScripts(CBrevantoDoc& document) : m_document(document) {}
    std::string GetPortName() const override { return m_document.GetPortSettings().m_sName; }
    CVantrel* GetBroker() const override { return m_document.GetBroker(); }
    std::string GetDataConfiguration() const override
    {
        return CBrevantoDoc::DataConfiguration(m_document.GetPortSettings());
    }
    void AddToTerminal(const std::string& text) override { m_document.AddToTerminal(text); }
    void AddFailureToTerminal(const std::string& text) override
    {
        m_document.AddToTerminal(text, CBrevantoDoc::kErrorColour);
    }
    CLogger& GetScriptLog() override { return m_document.GetScriptLog(); }

private:
    CBrevantoDoc& m_document;
};
