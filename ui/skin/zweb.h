// The web view: a browser view inside a dialog or pane that tells registered windows of each
// navigation to an "http://" or "ftp://" address. It loads only http, https and the application's own
// resource pages (qrc:); anything else is refused with a logged reason. Pages open new windows in the
// user's browser. Esc pressed in the page goes to the nearest dialog around the view (its OnCancel).
#pragma once

#include <vector>

#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/window/window_types.h"

// The navigation notice of the registration page (web view to the registration dialog).
constexpr UINT WM_WEB_NAVIGATE = 3024;

class ZWeb;

class ZWebPage : public QWebEnginePage
{
    Q_OBJECT

  public:
    ZWebPage(ZWeb *view, QObject *parent);

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;

  private:
    ZWeb *m_view;
};

class ZWeb : public QWebEngineView
{
    Q_OBJECT

  public:
    explicit ZWeb(QWidget *parent = nullptr);

    bool Create(const QRect &rect, QWidget *parent, UINT id);
    void Navigate2(const QString &address);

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

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void childEvent(QChildEvent *e) override;
};
