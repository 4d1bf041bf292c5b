// A property sheet for timing pages: a window of tabbed pages with OK, Cancel and Apply. It adds
// nothing to the sheet; the program makes none so far.
#pragma once

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QTabWidget;

class CGlobalTimingSheet : public QDialog
{
    Q_OBJECT

public:
    // The caption by its string identifier (the program keeps no string table: the caption stays
    // empty and the identifier is kept), or as text. selectPage is the page made current when the
    // sheet is first shown (the first page when it has no such page).
    explicit CGlobalTimingSheet(unsigned captionId, QWidget* parent = nullptr, int selectPage = 0);
    explicit CGlobalTimingSheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);

    int AddPage(QWidget* page, const QString& title);
    QTabWidget* GetTabControl() const { return m_pTabs; }
    QDialogButtonBox* GetButtons() const { return m_pButtons; }
    unsigned GetCaptionId() const { return m_nCaptionId; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Build();

    unsigned m_nCaptionId = 0;
    int m_nSelectPage = 0;
    bool m_bShown = false;
    QTabWidget* m_pTabs = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};
