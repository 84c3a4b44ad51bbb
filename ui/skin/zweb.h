// The web view: a browser view inside a dialog or pane that tells registered windows of each
// navigation to an "http://" or "ftp://" address. It loads only http, https and the application's own
// resource pages (qrc:); anything else is refused with a logged reason. Pages open new windows in the
// user's browser. Esc pressed in the page goes to the nearest dialog around the view (its OnCancel).
// The browser itself lives in the web engine module (zweb_view.h), loaded at the first page any view
// loads; until its first load a view is an empty widget. A page whose process ends (crashed or killed) is
// loaded once more; when that one ends too, the view stays empty. Either is logged once.
#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/window/window_types.h"
#include "ui/skin/zweb_view.h"

// The navigation notice of the registration page (web view to the registration dialog).
constexpr UINT WM_WEB_NAVIGATE = 3024;

class ZWeb : public QWidget, private ZWebHost
{
    Q_OBJECT

  public:
    explicit ZWeb(QWidget *parent = nullptr);
    ~ZWeb() override;

    bool Create(const QRect &rect, QWidget *parent, UINT id);
    void Navigate2(const QString &address);

    // Views inside a held pane keep the last address given to Navigate2 and make no browser until the
    // pane is released, which loads it. A pane holds before its views are made (the main pane holds its
    // views until it has been painted once, so that the web engine never delays that paint).
    static void HoldLoads(QWidget *pane);
    static void ReleaseLoads(QWidget *pane);
    // The address kept while held (empty when none).
    const QString &HeldAddress() const { return m_heldAddress; }

    // Gives the page back: the browser goes, and with the last page of a page process the engine ends
    // that process. The view keeps the address it showed and loads it again when it is shown next (after
    // that show has been painted); a Navigate2 before then loads its own address instead.
    void ReleasePage();

    // Windows that receive the navigation notice, in the order they registered, and its message number
    // (0: no notice). The notice is sent: wParam = the address as const char* (UTF-8, valid during the
    // call; also the message data as std::string), lParam = this view. A handler must not delete the view
    // inside the notice (post itself a close instead).
    std::vector<HWND> m_hwndNotify;
    UINT m_nNavigateMsg = 0;
    // Drop every key press that reaches the page.
    bool m_bBlockKeys = false;

    // The navigation check and notice; false refuses the navigation.
    bool OnBeforeNavigate2(const QUrl &url);
    static bool IsLoadAllowed(const QUrl &url);
    // Input the view drops: a left press with exactly Shift held (it would open the link in a new window),
    // and key presses when keys are blocked.
    static bool ShouldDropInput(const QEvent *e, bool blockKeys);

    // The page shown: its title and address, and the QWebEnginePage itself (null before the first load).
    QString title() const;
    QUrl url() const;
    QObject *page() const;
    // The browser widget (null before the first load).
    QWidget *Browser() const { return m_view != nullptr ? m_view->Widget() : nullptr; }

  signals:
    void loadFinished(bool ok);

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

  private:
    bool AllowNavigation(const QUrl &url) override { return OnBeforeNavigate2(url); }
    void OpenWindow(const QUrl &url) override;
    void LoadFinished(bool ok) override { emit loadFinished(ok); }
    void PageProcessEnded(const QString &why) override;
    QObject *InputFilter() override { return this; }

    bool IsHeld() const;
    bool MakeBrowser();

    ZWebView *m_view = nullptr; // a child widget
    QString m_heldAddress;
    int m_pageProcessEnds = 0;
    QString m_releasedAddress;
    QPointer<QWidget> m_released; // a released browser until its deferred deletion
};
