// What the settings pages share: a child pane placed in the settings dialog's page rectangle, laid out in
// the dialog units of its template, told to apply on WM_SETTINGS_APPLY, told when it is shown (its own
// hidden-to-shown change only), handed the results of its service request, and reporting to the user in
// a message box of type 0.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <QString>

#include "service/service_request.h"
#include "ui/skin/zdialog.h"

class ZLabel;

// GBK texts of the records and the Qt texts of the controls.
QString FromGbk(std::string_view gbk);
std::string ToGbk(const QString &text);

// A template's rectangle in dialog units (x, y, width, height) in pixels: 1.5 px across and 1.625 px
// down per unit (the "MS Shell Dlg" 8 base units).
QRect DluRect(int x, int y, int w, int h);

// The message boxes of the settings pages and the update dialog (type 0). Tests replace the shower; the
// default is ShowMsgBox.
using SettingsMessageShower = std::function<void(QWidget *owner, const QString &text)>;
void SetSettingsMessageShower(SettingsMessageShower shower);
void ShowSettingsMessage(QWidget *owner, const QString &text);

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
    virtual void OnRequestDone(const std::string &name, int result)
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
    void StartRequest(const char *name);
    void Message(const QString &text) { ShowSettingsMessage(this, text); }
    // Gives the page its request object (the pages with buttons that ask the service).
    void EnableRequest();

    std::unique_ptr<CServiceRequest> m_request;
};
