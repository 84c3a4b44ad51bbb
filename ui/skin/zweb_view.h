// The seam between the web view (ZWeb) and the web engine module, which holds every use of Qt WebEngine
// and is loaded at the first page shown: the program itself starts without the web engine's libraries.
// Only abstract classes cross it, so the module needs no symbol of the program.
#pragma once

#include <QString>
#include <QUrl>

class QObject;
class QWidget;

// What a browser of the module asks of the view it browses for.
class ZWebHost
{
  public:
    // The navigation check of every page load; false refuses the navigation.
    virtual bool AllowNavigation(const QUrl &url) = 0;
    // A page asked for a window of its own.
    virtual void OpenWindow(const QUrl &url) = 0;
    virtual void LoadFinished(bool ok) = 0;
    // The page's process ended while the page was shown (`why`: how, for the log).
    virtual void PageProcessEnded(const QString &why) = 0;
    // Installed as the event filter of each widget the browser renders the page into.
    virtual QObject *InputFilter() = 0;

  protected:
    ~ZWebHost() = default;
};

// One browser: a child widget of the view, deleted with it.
class ZWebView
{
  public:
    virtual ~ZWebView() = default;
    virtual QWidget *Widget() = 0;
    virtual void Load(const QUrl &url) = 0;
    virtual QString Title() const = 0;
    virtual QUrl Url() const = 0;
    // The QWebEnginePage shown.
    virtual QObject *Page() = 0;
};

// The module's one entry point (an extern "C" function of this name): a browser for `host`, made a child
// widget of `parent`.
using ZWebMakeView = ZWebView *(ZWebHost *host, QWidget *parent);
constexpr char kZWebMakeViewSymbol[] = "PlMakeWebView";
