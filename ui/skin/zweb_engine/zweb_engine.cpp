// The web engine module: the browser behind each web view, on Qt WebEngine. Built as a module of its own
// and loaded by the web view at the first page it loads.
#include <set>

#include <QChildEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "ui/skin/zweb_engine/engine_flags.h"
#include "ui/skin/zweb_engine/engine_release.h"
#include "ui/skin/zweb_view.h"

namespace {

QString TerminationText(QWebEnginePage::RenderProcessTerminationStatus status, int code)
{
    switch (status) {
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("crashed, code %1").arg(code);
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("killed, code %1").arg(code);
    default:
        return QStringLiteral("ended with code %1").arg(code);
    }
}

class EngineView;
std::set<EngineView *> g_views; // every browser of the module, for their page processes

std::vector<pid_t> PageProcesses();

// The pages have settled when no view has loaded, painted a frame or gone for a second: then the
// engine's start-up pages are given back (engine_pages.h). A page that keeps animating keeps its pages.
void PagesSettleSoon()
{
    if (QCoreApplication::instance() == nullptr)
        return;                     // the program is ending
    static QPointer<QTimer> settle; // the application's, and gone with it
    if (settle == nullptr) {
        settle = new QTimer(QCoreApplication::instance());
        settle->setSingleShot(true);
        settle->setInterval(1000);
        QObject::connect(settle, &QTimer::timeout, [] { ReleaseEnginePages(PageProcesses()); });
    }
    settle->start();
}

// Watches a render widget's frames for PagesSettleSoon.
class FrameWatch : public QObject
{
  protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            PagesSettleSoon();
        return QObject::eventFilter(watched, e);
    }
};

class EnginePage : public QWebEnginePage
{
  public:
    EnginePage(ZWebHost *host, QObject *parent) : QWebEnginePage(parent), m_host(host) {}

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        return m_host->AllowNavigation(url);
    }

  private:
    ZWebHost *m_host;
};

class EngineView : public QWebEngineView, public ZWebView
{
  public:
    EngineView(ZWebHost *host, QWidget *parent) : QWebEngineView(parent), m_host(host)
    {
        auto *page = new EnginePage(host, this);
        // The browser host of a dialog: no scroll bars, no text selection.
        page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        QWebEngineScript noSelect;
        noSelect.setName("pl-no-select");
        noSelect.setInjectionPoint(QWebEngineScript::DocumentReady);
        noSelect.setWorldId(QWebEngineScript::ApplicationWorld);
        noSelect.setSourceCode("(function(){var s=document.createElement('style');"
                               "s.textContent='*{-webkit-user-select:none;user-select:none}';"
                               "(document.head||document.documentElement).appendChild(s);})();");
        page->scripts().insert(noSelect);
        connect(page, &QWebEnginePage::newWindowRequested, this,
                [host](QWebEngineNewWindowRequest &request) { host->OpenWindow(request.requestedUrl()); });
        connect(this, &QWebEngineView::loadFinished, this, [host](bool ok) {
            PagesSettleSoon();
            host->LoadFinished(ok);
        });
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [host](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                    if (status != QWebEnginePage::NormalTerminationStatus)
                        host->PageProcessEnded(TerminationText(status, code));
                });
        setPage(page);
        g_views.insert(this);
    }
    ~EngineView() override
    {
        g_views.erase(this);
        PagesSettleSoon(); // the page's teardown
    }

    QWidget *Widget() override { return this; }
    void Load(const QUrl &url) override { load(url); }
    QString Title() const override { return title(); }
    QUrl Url() const override { return url(); }
    QObject *Page() override { return page(); }

  protected:
    void childEvent(QChildEvent *e) override
    {
        // The page's render widget comes and goes with the page: the view watches each one.
        if (e->added() && e->child()->isWidgetType()) {
            e->child()->installEventFilter(m_host->InputFilter());
            e->child()->installEventFilter(&m_frames);
        }
        QWebEngineView::childEvent(e);
    }

  private:
    ZWebHost *m_host;
    FrameWatch m_frames;
};

std::vector<pid_t> PageProcesses()
{
    std::set<pid_t> pids;
    for (EngineView *view : g_views)
        pids.insert(static_cast<pid_t>(view->page()->renderProcessPid()));
    return {pids.begin(), pids.end()};
}

} // namespace

extern "C" Q_DECL_EXPORT ZWebView *PlMakeWebView(ZWebHost *host, QWidget *parent)
{
    // The software scene graph: the widget the page is rendered into paints into the window's raster
    // surface (no GL surface, so the window is never made again as one).
    // The engine's switches are read once, when the first page makes the engine: here, before it.
    static const bool software = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                EngineFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), qgetenv("QTWEBENGINE_DISABLE_SANDBOX")));
        return true;
    }();
    (void)software;
    return new EngineView(host, parent);
}
