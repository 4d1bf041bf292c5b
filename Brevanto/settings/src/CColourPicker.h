// A button that shows a colour and drops down a palette of 40 named colours, with an "Automatic"
// cell above the grid and a "More Colours..." cell below it that asks for any colour. Every step of
// a selection is reported through signals with the colour and the picker's control id.
#pragma once

#include "ColourPalette.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class CColourPicker;

// The palette popup. It lives from the click until the selection ends and then deletes itself.
class CColourDropDown : public QWidget
{
    Q_OBJECT

public:
    // Opens at the screen point (the picker's lower-left corner), kept on the picker's screen.
    CColourDropDown(CColourPicker* picker, QPoint position, COLORREF colour, const QString& automaticText,
                    const QString& moreText);

    const CPaletteLayout& Layout() const { return m_oLayout; }
    const CPaletteSelection& Selection() const { return m_oSelection; }
    int ChosenCell() const { return m_nChosen; }

    // Ends the selection with OK or cancel; the popup closes before any colour dialog opens.
    void EndSelection(bool ok);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ChangeHot(int index);
    void DrawColourCell(QPainter& painter, int index);
    void DrawTextCell(QPainter& painter, int index, const QString& text);
    static CPaletteLayout MakeLayout(const QWidget* picker, const QFont& font, const QString& automaticText,
                                     const QString& moreText);

    QPointer<CColourPicker> m_pPicker;
    QString m_sAutomaticText;
    QString m_sMoreText;
    CPaletteLayout m_oLayout;
    CPaletteSelection m_oSelection;
    int m_nChosen;
    bool m_bEnded = false;
};

class CColourPicker : public QAbstractButton
{
    Q_OBJECT

public:
    explicit CColourPicker(QWidget* parent = nullptr);
    ~CColourPicker() override;

    // The colour being edited: the background colour (the picker edits its text colour only in
    // text mode, which nothing selects).
    COLORREF GetColour() const;
    void SetColour(COLORREF colour);
    COLORREF GetBkColour() const { return m_crBackground; }
    COLORREF GetTextColour() const { return m_crText; }
    void SetBkColour(COLORREF colour);
    void SetTextColour(COLORREF colour);
    // An empty text removes that cell from the palette.
    void SetDefaultText(const QString& text) { m_sDefaultText = text; }
    void SetCustomText(const QString& text) { m_sCustomText = text; }
    void SetControlId(int id) { m_nId = id; }
    int ControlId() const { return m_nId; }
    // Takes over each highlighted colour while the palette is open.
    void SetTrackSelection(bool track) { m_bTrackSelection = track; }
    // "More Colours..." asks this; the default is the colour dialog.
    void SetColourChooser(ColourChooser chooser) { m_fnChooser = std::move(chooser); }
    const ColourChooser& GetColourChooser() const { return m_fnChooser; }

    bool IsDroppedDown() const { return m_bActive; }
    CColourDropDown* DropDown() const { return m_pDropDown; }
    // The arrow at the right end, in client coordinates.
    QRect ArrowRect() const;
    // The size of the drop arrow: the larger of 5 edges and a scroll-bar thumb.
    int ArrowSize() const;
    int EdgeSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // From the palette.
    void OnPaletteHighlight(COLORREF colour);
    void OnPaletteEnded(COLORREF colour);
    void OnPaletteCancelled(COLORREF colour);

signals:
    void highlighted(COLORREF colour, int id);
    void opened(COLORREF colour, int id);
    void closed(COLORREF colour, int id);
    void selectionEnded(COLORREF colour, int id);
    void selectionCancelled(COLORREF colour, int id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OpenDropDown();

    bool m_bActive = false;
    bool m_bTrackSelection = false;
    COLORREF m_crBackground;
    COLORREF m_crText;
    int m_nSelectionMode = 2; // 1 edits the text colour; anything else the background
    QString m_sDefaultText;
    QString m_sCustomText;
    int m_nId = 0;
    ColourChooser m_fnChooser;
    QPointer<CColourDropDown> m_pDropDown;
};

// Asks with the colour dialog (full, any colour); CLR_DEFAULT starts it at the button face.
std::optional<COLORREF> ChooseColourWithDialog(COLORREF initial, QWidget* parent);
