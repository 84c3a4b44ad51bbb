// What the settings pages share: a child pane placed in the settings dialog's page rectangle, laid out in
// the dialog units of its template (DluRect), told to apply on WM_SETTINGS_APPLY, told when it is shown
// (its own hidden-to-shown change only), handed the results of its service request, and reporting to the
// user in a message box of type 0.
#pragma once

#include <memory>
#include <string>

#include <QString>

#include "service/service_request.h"
#include "ui/layout.h"
#include "ui/qt_text.h"
#include "ui/skin/zdialog.h"

class ZLabel;

class CPanSetPage : public ZPane
{
    Q_OBJECT

  public:
    explicit CPanSetPage(QWidget *parent = nullptr);

    // WM_SETTINGS_APPLY: the page saves what it shows. Most pages act through their own buttons.
    virtual void OnApply() {}
    // The page itself went from hidden to shown.
    virtual void OnShown() {}
    // WM_REQUEST_DONE of the page's current request run (late results of abandoned runs are dropped).
    virtual void OnRequestDone(RequestName name, int result)
    {
        (void)name;
        (void)result;
    }

    void setVisible(bool visible) override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;

    // The page's request, for the pages that have one.
    CServiceRequest *Request() { return m_request.get(); }

  protected:
    // A label as the pages draw them: disabled, black, "宋体" 12 px, line height 16; one line vertically
    // centred, or several split at line feeds.
    void MakeLabel(ZLabel &label, UINT id, const QString &text, const QRect &rect, bool multiLine = false);
    // Starts the page's request with the page as the window to notify (abandons a running one).
    void StartRequest(RequestName name);
    static void Message(const QString &text);
    // Gives the page its request object (the pages with buttons that ask the service).
    void EnableRequest();

    std::unique_ptr<CServiceRequest> m_request;
};
