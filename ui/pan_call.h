// The call tab of the main pane: the dial pad with its number box, suggestions from the contacts while
// typing, dial and hang-up, the progress of a call with its sounds and timers, DTMF while talking, the
// recording link, the action button after a call and the call record written into the history when an
// attempt ends.
//
// The pane places and ends calls only through the phone bridge and learns what happens to a call only
// through ShowCallState, which its owner, the main pane, calls with the reason of each WM_CALL_STATE. What
// it asks of the bridge and of other windows goes through CallPaneLinks, which the main window's code fills
// (tests give their own).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "data/local_store.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"
#include "ui/sounds/sound_player.h"

class QTreeWidget;

// Timers of the call pane.
enum : UINT
{
    TIMER_CALL_TALKING = 101, // the talk time, every second while talking
    TIMER_CALL_DIALING = 102, // the dots, every second while calling
};

// The call sounds (WAVE resources).
enum : UINT
{
    WAVE_CALL_START = 130,
    WAVE_BAD_NUMBER = 131,
    WAVE_BUSY = 132,
    WAVE_REMOTE_HANGUP = 133,
    WAVE_KEY_0 = 134, // '0' to '9': 134 to 143
    WAVE_KEY_HASH = 144,
    WAVE_KEY_STAR = 145,
    WAVE_NO_BALANCE = 147,
    WAVE_REJECTED = 148,
};

// What the pane needs from outside. Every member may be empty: it then does nothing (a call state of
// PHONE_IDLE, tick 0, time 0).
struct CallPaneLinks
{
    std::function<int()> callState;                              // the bridge's g_nCallState
    std::function<void(const std::string &number)> call;         // PhoneCall
    std::function<void()> hangup;                                // PhoneHangup
    std::function<void(const std::string &folder)> recordStart;  // PhoneRecordStart
    std::function<void()> recordStop;                            // PhoneRecordStop
    std::function<int(char digit)> sendDtmf;                     // PhoneSendDtmf
    std::function<void()> queryBalance;                          // CDlgMain::QueryBalance
    std::function<void()> showRecharge;                          // CDlgMain::ShowRecharge
    std::function<void(const HistoryRecord &record)> saveNumber; // the contact dialog in add mode, modal
    std::function<void(const std::string &folder)> openFolder;   // the recordings folder in the file manager
    std::function<std::unique_ptr<QWidget>(QWidget *pane)> makeAdFloat; // the advert strip
    std::function<uint32_t()> tick;                                     // milliseconds, wrapping
    std::function<std::time_t()> now;                                   // local time of the call record
};

// The backspace button of the pad: a skinned button that also reports double clicks.
class CBackButton : public ZButton
{
  public:
    using ZButton::ZButton;
    std::function<void()> onDoubleClick;

  protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

// The real links of the bridge, the file manager, the advert strip and the system clocks (made by the main
// window's code, ui/dlg_main_panes.cpp, which adds its own: the balance, the recharge and the contact
// dialog).
CallPaneLinks DefaultCallPaneLinks();

class CPanCall : public ZPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdNumber = 1016,
        kIdAction = 1017,
        kIdKey0 = 1018, // '0' to '9': kIdKey0 to kIdKey0 + 9
        kIdDial = 1030,
        kIdHangup = 1031,
        kIdStatus = 1059,
        kIdVoiceTest = 1060,
        kIdRecord = 1061,
        kIdSuggest = 1063,
        kIdSearch = 1072,
        kIdBack = 1073,
        kIdKeyStar = 1087,
        kIdKeyHash = 1088,
    };

    explicit CPanCall(QWidget *parent = nullptr);
    ~CPanCall() override;

    void SetLinks(CallPaneLinks links) { m_links = std::move(links); }
    // Sounds go here (the client's player unless a test gives its own).
    void SetSoundOut(ISoundOut *out) { m_sound = out; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnTimer(UINT id) override;

    // Dialling: the typed number, a call record again, a contact's number of kind "mobile" or "fixphone".
    void DialNumber(const std::string &number);
    void DialHistory(HistoryRecord record);
    void DialContact(ContactRecord contact, const std::string &kind);
    // The hang-up button and Esc: hang up a call, or clear the pad.
    void HangUp();
    // The progress of a call, by the reason of a WM_CALL_STATE.
    void ShowCallState(int reason);
    // Back to the empty pad with the hint.
    void ResetPane();
    void ShowAdFloat();
    void HideAdFloat();

    void SetStatusText(bool show, const QString &text);
    // What the recording link offers; its caption follows it.
    enum class RecordLink
    {
        Hidden, // no link (while a number is typed)
        Start,  // "开始录音", in a call
        Stop,   // "停止录音", while recording
        View,   // "查看录音": the recordings' folder
    };
    void SetRecordLink(RecordLink link);
    void SetActionButton(bool show, const QString &text);
    void FillSuggestions(bool show);
    void AddCallToHistory();

    // The hint of the empty pad.
    static QString HintText();
    // The line under the call's progress while the call runs without a sound device.
    static QString NoSoundDeviceText();

    ZLabel m_lblStatus;
    ZLabel m_lblVoiceTest;
    ZLabel m_lblRecord;
    ZButton m_btnAction;
    ZButton m_btnSearch;
    CBackButton m_btnBack;
    ZEdit m_editNumber;
    ZButton m_btnKeys[12]; // '0' to '9', '*', '#'
    ZButton m_btnDial;
    ZButton m_btnHangup;
    QTreeWidget *m_listSuggest = nullptr;
    std::unique_ptr<QWidget> m_adFloat;

    bool m_bTyping = false;
    bool m_bNoSoundDevice = false; // the call under way has no sound device
    HistoryRecord m_callRecord{};
    RecordLink m_recordLink = RecordLink::Hidden;
    uint32_t m_dwAnswerTick = 0;
    uint32_t m_nCallSeconds = 0;
    // The number box's text at its previous change, and the dots counter of the calling animation.
    QString m_strPrevText;
    int m_nDots = 0;

  protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

  private:
    int CallState() const;
    void Play(UINT waveId);
    void StopSound();
    void OnNumberChanged();
    void OnSuggestionSelected();
    void OnSuggestionActivated();
    void OnDialButton();
    void PressKey(QChar ch);
    // "[name] number" of the call record, "陌生人" for a number without a name.
    QString Heading() const;
    // A progress text of the call, with the no-sound-device line under it when that applies.
    QString WithNotice(const QString &text) const;

    CallPaneLinks m_links;
    ISoundOut *m_sound;
};
