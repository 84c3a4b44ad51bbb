// The skinned frames: ZDialog, every top-level window (a caption-less dialog that draws its frame,
// rounded top corners and title from PNG 129 and paints its content area in PaintClient), and ZPane,
// every window inside another (a child dialog with a white background placed on m_rcPane).
#pragma once

#include <QRegion>

#include "platform/window/dialog.h"
#include "platform/window/paint.h"

class ZButton;

class ZDialog : public Dialog
{
    Q_OBJECT

  public:
    // A popup owned by `parent` (none for the main window) with a content area of this size.
    ZDialog(QWidget *parent, int clientWidth, int clientHeight);

    void SetTitleFont(const QString &face);
    // The window's size for its content size, and the content rectangle (B, C, W - B, H - B).
    QSize FrameSize() const;
    QRect ClientRect() const;
    // The region: the whole window less three pixels at each top corner.
    static QRegion RoundRegion(int width, int height);

    // Shared cancels: a modeless dialog destroys its window, a modal one ends with IDCANCEL.
    void DestroyCancel() { DestroyWindow(); }
    void EndCancel() { EndDialog(IDCANCEL); }
    // The close button of every popup: PNG 191, tool tip "关闭", at (W - width - 3, 1).
    void CreateCloseButton(ZButton &button, UINT id);

    int m_nCaptionHeight = 28;
    int m_nBorder = 1;
    int m_nClientWidth;
    int m_nClientHeight;
    QFont m_titleFont;
    COLORREF m_crTitle = 0;
    bool m_bResizable = false;

    // Enter and Esc do nothing unless a dialog overrides these.
    void OnOK() override {}
    void OnCancel() override {}
    void OnCreate() override;
    bool OnInitDialog() override;

  protected:
    // Paints the content area; the default fills it with RGB(240,243,243).
    virtual void PaintClient(QPainter &painter, const QRect &rect);

    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
};

class ZPane : public Dialog
{
    Q_OBJECT

  public:
    explicit ZPane(QWidget *parent = nullptr);

    // Set by the creator before Create (left, top, right, bottom in the parent's client coordinates).
    RECT m_rcPane;

    // The pane moves itself to m_rcPane.
    bool OnInitDialog() override;
    // Enter and Esc never end a pane.
    void OnOK() override {}
    void OnCancel() override {}

  protected:
    void paintEvent(QPaintEvent *e) override;
};

// Moves a window to (x, y) in its parent's coordinates (the screen for a top-level one), keeping its size.
void MoveWindowTo(QWidget *window, int x, int y);
// The frame's pieces for a window of width w and height h: source rectangles in PNG 129 (iw × ih) and
// where they go, in painting order.
struct FramePiece
{
    QRect source;
    QRect target;
};
std::vector<FramePiece> FramePieces(int w, int h, int iw, int ih, int caption, int border, int clientHeight);
