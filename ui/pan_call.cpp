/*
 * Runs the dialling pane: number box, key pad, suggestions from the contacts, and the display of a
 * call from dialling to its end. Pad keys become key events for the number box, so clicked and
 * typed digits both end in OnNumberChanged. The Dial methods fill m_callRecord and pass its number
 * to m_links.call; ShowCallState then moves the labels, timers and sounds along by reason, and at
 * the end stores the record in the history. m_callRecord has to stay filled until then, and
 * ResetPane empties it. The functions in m_links are optional, and each is tested before it is
 * called.
 */
#include "ui/pan_call.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QTreeWidget>

#include "data/action_log.h"
#include "data/gbk_text.h"
#include "data/logger.h"
#include "data/settings.h"
#include "data/shared_routines.h"
#include "ui/list_rows.h"
#include "ui/phone_bridge.h"
#include "ui/qt_text.h"
#include "ui/skin/skin_image.h"

namespace {

// These captions also serve as the action button's state: OnLButtonDown compares the button's text
// with them to choose what a click does, so the button must be given exactly these strings.
const QString kActionRecharge = QStringLiteral("立即充值");
const QString kActionSave = QStringLiteral("保存号码");

// Indices 0 to 9 are the digits, 10 is '*' and 11 is '#'. kKeyStrips and m_btnKeys use the same
// numbering.
UINT KeyId(int index)
{
    return index < 10 ? CPanCall::kIdKey0 + index : index == 10 ? CPanCall::kIdKeyStar : CPanCall::kIdKeyHash;
}

// Strips of the keys '0' to '9', '*', '#'.
const UINT kKeyStrips[12] = {182, 181, 180, 179, 178, 177, 176, 175, 174, 173, 171, 172};

// "%02d:%02d:%02d" of a number of seconds.
QString Clock(uint32_t seconds)
{
    // 3725 seconds give "01:02:05". The hours are not wrapped, so from 100 hours on they take
    // three digits.
    return QString::asprintf("%02u:%02u:%02u", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

} // namespace

void CBackButton::mouseDoubleClickEvent(QMouseEvent *e)
{
    // The base class gets the event first and for any button; the callback is for the left button
    // only.
    ZButton::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton && onDoubleClick)
        onDoubleClick();
}

CPanCall::CPanCall(QWidget *parent) : ZPane(parent), m_sound(&SoundPlayer::Instance()) {}

CPanCall::~CPanCall() = default;

QString CPanCall::HintText()
{
    return QStringLiteral(
        "手机号请直接拨打,如 13800000000\n固定电话前加区号,如 075512345678\n国际长途电话加00,如 "
        "008675512345678");
}

QString CPanCall::NoSoundDeviceText()
{
    return QStringLiteral("未找到声音设备，对方听不到您的声音");
}

bool CPanCall::OnInitDialog()
{
    ZPane::OnInitDialog();

    m_lblStatus.Create(QString(), QRect(20, 20, 242, 51), this, kIdStatus);
    m_lblStatus.SetFont(400, 17, QStringLiteral("宋体"), DT_VCENTER | DT_SINGLELINE | DT_WORD_ELLIPSIS, 12);
    m_lblStatus.m_crDisabled = RGB(71, 79, 84);
    m_lblStatus.m_crBack = RGB(226, 239, 248);
    m_lblStatus.setEnabled(false);

    // Both links take the same rectangle, so one must be hidden while the other is shown.
    for (ZLabel *link : {&m_lblVoiceTest, &m_lblRecord}) {
        link->Create(QString(), QRect(210, 92, 52, 16), this,
                     link == &m_lblVoiceTest ? kIdVoiceTest : kIdRecord);
        link->SetFont(400, 16, QStringLiteral("宋体"), DT_VCENTER | DT_SINGLELINE, 12);
        link->m_crNormal = RGB(10, 127, 230);
        link->setCursor(Qt::PointingHandCursor);
    }
    m_lblVoiceTest.SetWindowText(QStringLiteral("语音测试"));
    m_lblVoiceTest.hide();

    m_btnAction.Create(QString(), QRect(24, 76, 1, 1), this, kIdAction);
    m_btnAction.SetImage(159);
    m_btnAction.hide();

    m_btnSearch.Create(QString(), QRect(25, 124, 1, 1), this, kIdSearch);
    m_btnSearch.SetImage(162);
    m_btnSearch.SetToolTip(QStringLiteral("号码、姓名、快拼搜索"));

    m_btnBack.onDoubleClick = [this] { m_editNumber.clear(); };
    m_btnBack.Create(QString(), QRect(226, 124, 1, 1), this, kIdBack);
    m_btnBack.SetImage(193);
    m_btnBack.SetToolTip(QStringLiteral("双击全部清除"));

    m_editNumber.Create(QRect(45, 120, 180, 28), this, kIdNumber);
    m_editNumber.SetFont(RGB(0, 0, 0), 500, QStringLiteral("微软雅黑"), 20);
    m_editNumber.setMaxLength(127); // a call record holds at most 127 characters
    // The filter sees a key press before the box does, so m_bTyping is already set when the key
    // changes the text.
    m_editNumber.installEventFilter(this);
    connect(&m_editNumber, &QLineEdit::textChanged, this, [this] { OnNumberChanged(); });
    // Focus given to the pane lands in the number box, ready for typing.
    setFocusProxy(&m_editNumber);

    // The pad: rows of three keys from (22, 160), each the size of its strip's row.
    const QSize key = LoadPngImage(kKeyStrips[0]).size();
    const int w = key.width(), h = key.height() / 5;
    // Maps a place on the pad to a key index. Slot 4 is key 5, in column 1 and row 1, at (22 + w,
    // 160 + h); slot 9 is index 10, the '*'.
    const int order[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11}; // 1 2 3 / 4 5 6 / 7 8 9 / * 0 #
    for (int slot = 0; slot < 12; ++slot) {
        const int index = order[slot];
        ZButton &b = m_btnKeys[index];
        b.Create(QString(), QRect(22 + (slot % 3) * w, 160 + (slot / 3) * h, 1, 1), this, KeyId(index));
        b.SetImage(kKeyStrips[index]);
    }
    m_btnDial.Create(QString(), QRect(22, 160 + 4 * h, 1, 1), this, kIdDial);
    m_btnDial.SetImage(197);
    // The dial button is created 1 by 1, so its width can be used here only after its image has
    // been set.
    m_btnHangup.Create(QString(), QRect(22 + m_btnDial.width(), 160 + 4 * h, 1, 1), this, kIdHangup);
    m_btnHangup.SetImage(185);

    m_listSuggest = new QTreeWidget(this);
    SetDlgCtrlID(m_listSuggest, kIdSuggest);
    // The list lies over the status label and the links and ends at y 106, above the number box at
    // y 120. OnNumberChanged therefore hides what is underneath before it fills the list.
    m_listSuggest->setGeometry(18, 0, 240, 106);
    m_listSuggest->setColumnCount(2);
    m_listSuggest->setHeaderLabels({QStringLiteral("姓名"), QStringLiteral("电话号码")});
    m_listSuggest->setColumnWidth(0, 100);
    m_listSuggest->setColumnWidth(1, 110);
    m_listSuggest->setRootIsDecorated(false);
    m_listSuggest->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listSuggest->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listSuggest->setIconSize(QSize(16, 16));
    m_listSuggest->setFont(MakeFont(QStringLiteral("宋体"), 12, 400));
    m_listSuggest->installEventFilter(this);
    m_listSuggest->hide();
    connect(m_listSuggest, &QTreeWidget::itemSelectionChanged, this, [this] { OnSuggestionSelected(); });
    connect(m_listSuggest, &QTreeWidget::itemDoubleClicked, this, [this] { OnSuggestionActivated(); });

    // Comes last because it touches the controls created above, the suggestion list included.
    ResetPane();
    return true;
}

int CPanCall::CallState() const
{
    // Without a state function the phone counts as idle, so dialling is not held back and typing
    // brings suggestions.
    return m_links.callState ? m_links.callState() : PHONE_IDLE;
}

void CPanCall::Play(UINT waveId)
{
    if (m_sound)
        m_sound->Play(waveId);
}

void CPanCall::StopSound()
{
    if (m_sound)
        m_sound->Stop();
}

QString CPanCall::Heading() const
{
    // An empty name in the record marks a number that belongs to no known contact. The heading
    // ends in a line break, so the state text appended to it stands on the second line.
    const QString number = FromGbk(FieldText(m_callRecord.number));
    if (m_callRecord.name[0] == '\0')
        return QStringLiteral("[陌生人] %1\n").arg(number);
    // Both values go through one arg() call, so a name that itself contains "%2" is left as it is.
    return QStringLiteral("[%1] %2\n").arg(FromGbk(FieldText(m_callRecord.name)), number);
}

void CPanCall::SetStatusText(bool show, const QString &text)
{
    m_lblStatus.hide();
    m_lblStatus.SetWindowText(text);
    m_lblStatus.setVisible(show);
}

QString CPanCall::WithNotice(const QString &text) const
{
    // The timers replace the whole status text every second, so the notice has to be added again
    // each time for as long as the flag is set.
    return m_bNoSoundDevice ? text + QStringLiteral("\n") + NoSoundDeviceText() : text;
}

// OnLButtonDown acts on m_recordLink, not on the caption. Setting the link neither starts nor
// stops a recording; the caller does that through m_links.
void CPanCall::SetRecordLink(RecordLink link)
{
    // The link is shown whenever it has something to offer: start or stop a recording, or the folder.
    m_recordLink = link;
    QString caption;
    switch (link) {
    case RecordLink::Hidden:
        break;
    case RecordLink::Start:
        caption = QStringLiteral("开始录音");
        break;
    case RecordLink::Stop:
        caption = QStringLiteral("停止录音");
        break;
    case RecordLink::View:
        caption = QStringLiteral("查看录音");
        break;
    }
    m_lblRecord.hide();
    m_lblRecord.SetWindowText(caption);
    m_lblRecord.setVisible(link != RecordLink::Hidden);
}

void CPanCall::SetActionButton(bool show, const QString &text)
{
    m_btnAction.setText(text);
    m_btnAction.setVisible(show);
}

void CPanCall::ResetPane()
{
    m_bNoSoundDevice = false;
    // Clearing a filled box runs OnNumberChanged at once, while an already empty box sends no
    // signal. The calls below therefore set the whole pane themselves.
    m_editNumber.clear();
    SetStatusText(true, HintText());
    SetRecordLink(RecordLink::View);
    SetActionButton(false, QString());
    m_lblVoiceTest.hide();
    FillSuggestions(false);
    StopSound();
    m_callRecord = HistoryRecord{};
}

// Dialling.

void CPanCall::DialNumber(const std::string &number)
{
    // While a call is under way m_callRecord describes that call, so a second dialling must leave
    // before it overwrites the record. DialHistory and DialContact begin with the same test.
    if (CallState() >= PHONE_CALLING)
        return;
    m_callRecord = HistoryRecord{};
    SetTextField(m_callRecord.number, number);
    {
        // The lock covers the walk over the contacts and is released at the end of this block,
        // before the call is started.
        auto lock = g_localStore.Lock();
        // The first contact with the number wins, and its mobile is compared before its phone: if
        // both hold the number, the kind is mobile. Empty fields are skipped. With no match the
        // name stays empty and the call is shown as a stranger's.
        for (const ContactRecord &c : g_localStore.contacts) {
            int32_t kind = 0;
            if (c.mobile[0] != '\0' && FieldText(c.mobile) == FieldText(m_callRecord.number))
                kind = NUMBER_KIND_MOBILE;
            else if (c.phone[0] != '\0' && FieldText(c.phone) == FieldText(m_callRecord.number))
                kind = NUMBER_KIND_PHONE;
            if (kind != 0) {
                m_callRecord.numberKind = kind;
                m_callRecord.contactId = c.id;
                SetTextField(m_callRecord.initials, FieldText(c.initials));
                SetTextField(m_callRecord.name, FieldText(c.name));
                break;
            }
        }
    }
    g_actionLog.Record(ACT_CALL_DIAL);
    if (m_links.call)
        m_links.call(std::string(FieldText(m_callRecord.number)));
}

void CPanCall::DialHistory(HistoryRecord record)
{
    if (CallState() >= PHONE_CALLING)
        return;
    m_callRecord = record;
    // The repeated call starts as a new record, without the old id and duration. The old call time
    // stays until REASON_CALLING writes the new one.
    m_callRecord.id = 0;
    SetTextField(m_callRecord.duration, "");
    g_actionLog.Record(ACT_CALL_DIAL);
    if (m_links.call)
        m_links.call(std::string(FieldText(m_callRecord.number)));
}

void CPanCall::DialContact(ContactRecord contact, const std::string &kind)
{
    if (CallState() >= PHONE_CALLING)
        return;
    m_callRecord = HistoryRecord{};
    SetTextField(m_callRecord.name, FieldText(contact.name));
    SetTextField(m_callRecord.initials, FieldText(contact.initials));
    // Any kind other than "mobile" selects the phone field. The contact is already known, so the
    // store is not searched.
    if (kind == "mobile") {
        m_callRecord.numberKind = NUMBER_KIND_MOBILE;
        SetTextField(m_callRecord.number, FieldText(contact.mobile));
    } else {
        m_callRecord.numberKind = NUMBER_KIND_PHONE;
        SetTextField(m_callRecord.number, FieldText(contact.phone));
    }
    m_callRecord.contactId = contact.id;
    g_actionLog.Record(ACT_CALL_DIAL);
    if (m_links.call)
        m_links.call(std::string(FieldText(m_callRecord.number)));
}

void CPanCall::OnDialButton()
{
    const std::string number = ToGbk(m_editNumber.text());
    // The length is in GBK bytes: "1234567" is dialled and "123456" is ignored. "8801", the number
    // the voice test dials, is let through although it is short.
    if (number.size() > 6 || number == "8801")
        DialNumber(number);
}

void CPanCall::OnOK()
{
    OnDialButton();
}

void CPanCall::OnCancel()
{
    HangUp();
}

void CPanCall::HangUp()
{
    // With the timers stopped, m_nCallSeconds keeps the value of the last tick, which the closing
    // text and the history entry then use.
    KillTimer(TIMER_CALL_DIALING);
    KillTimer(TIMER_CALL_TALKING);
    // During a call the pane is not reset here, because ShowCallState still needs m_callRecord for
    // the closing text and the history. Only without a call does hanging up clear the pane.
    if (CallState() >= PHONE_CALLING) {
        g_actionLog.Record(ACT_CALL_HANGUP);
        if (m_links.hangup)
            m_links.hangup();
    } else {
        ResetPane();
    }
}

// The progress of a call.

void CPanCall::ShowCallState(int reason)
{
    // The missing sound device, calling, ringing and answered cases return early. Every other
    // reason, an unknown code included, falls through to the closing part and ends the call on the
    // pane.
    const QString heading = Heading();
    if (reason == REASON_NO_SOUND_DEVICE) {
        // The call goes on (silence is sent): its progress says so until it ends.
        if (CallState() >= PHONE_CALLING && !m_bNoSoundDevice) {
            // The flag must be set before WithNotice, which reads it. It also keeps a repeated
            // report from adding the notice twice.
            m_bNoSoundDevice = true;
            m_lblStatus.SetWindowText(WithNotice(m_lblStatus.GetWindowText()));
        }
        return;
    }
    if (reason == REASON_CALLING) {
        m_bNoSoundDevice = false;
        StopSound();
        Play(WAVE_CALL_START);
        char when[128] = {};
        const std::time_t now = m_links.now ? m_links.now() : 0;
        std::tm local{};
        localtime_r(&now, &local);
        // The format is UTF-8 text, so the result is converted before it goes into the record,
        // whose texts are GBK. The ninth of March at five past two in the afternoon gives
        // "03月09日14:05", without a year.
        std::strftime(when, sizeof(when), "%m月%d日%H:%M", &local);
        SetTextField(m_callRecord.callTime, Utf8ToGbk(when));
        m_editNumber.setText(FromGbk(FieldText(m_callRecord.number)));
        m_dwAnswerTick = 0;
        // Zero also tells REASON_LOCAL_HANGUP that there was no counted talk, so a value from the
        // previous call must not remain.
        m_nCallSeconds = 0;
        SetTimer(TIMER_CALL_DIALING, 1000);
        SetStatusText(true, heading + QStringLiteral("正在呼叫..."));
        SetActionButton(false, QString());
        SetRecordLink(RecordLink::View);
        m_lblVoiceTest.hide();
        FillSuggestions(false);
        return;
    }
    // Only the sound stops here; the dialling timer keeps running and the dots go on moving.
    if (reason == REASON_RINGING) {
        StopSound();
        return;
    }
    // Whatever comes now ends the dialling phase, so its timer must stop before it can write over
    // the new status.
    KillTimer(TIMER_CALL_DIALING);
    if (reason == REASON_ANSWERED) {
        StopSound();
        SetTimer(TIMER_CALL_TALKING, 1000);
        // The starting point from which OnTimer works out the length of the talk.
        m_dwAnswerTick = m_links.tick ? m_links.tick() : 0;
        m_nCallSeconds = 0;
        SetStatusText(true, WithNotice(heading + QStringLiteral("电话已接通")));
        SetActionButton(false, QString());
        // The setting is read when the call is answered. The link then offers the opposite of what
        // is going on: stop while recording, start otherwise.
        if (g_settings.GetFlag(kFlagAutoRecord)) {
            if (m_links.recordStart)
                m_links.recordStart(g_settings.GetRecordPath());
            SetRecordLink(RecordLink::Stop);
        } else {
            SetRecordLink(RecordLink::Start);
        }
        m_lblVoiceTest.hide();
        FillSuggestions(false);
        return;
    }

    KillTimer(TIMER_CALL_TALKING);
    StopSound();
    m_bNoSoundDevice = false;
    // Built before the reasons are told apart, from the seconds of the last talking tick; the
    // cases without a talk use the plain heading instead.
    const QString talked = heading + Clock(m_nCallSeconds);
    QString text;
    bool balance = false;
    switch (reason) {
    case REASON_LOCAL_HANGUP:
        // A count of 0 means no answer, or an end before the first tick. Such a call shows no
        // clock and does not ask for the balance.
        if (m_nCallSeconds != 0) {
            text = talked + QStringLiteral("\n我方已挂机");
            balance = true;
        } else {
            text = heading + QStringLiteral("我方已挂机");
        }
        break;
    case REASON_REMOTE_HANGUP:
        Play(WAVE_REMOTE_HANGUP);
        text = talked + QStringLiteral("\n对方已挂机");
        balance = true;
        break;
    case REASON_NO_BALANCE:
        Play(WAVE_NO_BALANCE);
        text = heading + QStringLiteral("余额不足");
        break;
    case REASON_NOT_FOUND:
        text = heading + QStringLiteral("呼叫的号码不存在");
        break;
    case REASON_BAD_NUMBER:
        Play(WAVE_BAD_NUMBER);
        text = heading + QStringLiteral("号码错误");
        break;
    case REASON_TIMEOUT:
        text = heading + QStringLiteral("呼叫超时");
        break;
    case REASON_BUSY:
        Play(WAVE_BUSY);
        text = heading + QStringLiteral("对方忙");
        break;
    case REASON_UNREACHABLE:
        text = heading + QStringLiteral("服务不可达");
        break;
    case REASON_FROZEN:
        text = heading + QStringLiteral("账号被冻结");
        break;
    case REASON_REJECTED:
        Play(WAVE_REJECTED);
        text = heading + QStringLiteral("对方拒绝接听");
        break;
    case REASON_RESTRICTED:
        text = heading + QStringLiteral("呼叫受限制");
        break;
    default:
        // An unlisted reason is shown with its number: 999 gives "未知错误(code:999)".
        text = heading + QStringLiteral("未知错误(code:%1)").arg(reason);
        break;
    }
    if (balance && m_links.queryBalance)
        m_links.queryBalance();
    // Recharging comes before saving, so a stranger's call that fails for lack of balance offers
    // the recharge. A named contact gets no button otherwise.
    if (reason == REASON_NO_BALANCE)
        SetActionButton(true, kActionRecharge);
    else if (m_callRecord.name[0] == '\0')
        SetActionButton(true, kActionSave);
    else
        SetActionButton(false, QString());
    SetStatusText(true, text);
    SetRecordLink(RecordLink::View);
    m_lblVoiceTest.hide();
    FillSuggestions(false);
    // The record is stored but not cleared, because the save button still hands it to
    // m_links.saveNumber.
    AddCallToHistory();
}

void CPanCall::AddCallToHistory()
{
    SetTextField(m_callRecord.duration, Clock(m_nCallSeconds).toStdString());
    // AddHistory gets a copy, so nothing it may do to its argument reaches m_callRecord.
    HistoryRecord record = m_callRecord;
    g_localStore.AddHistory(record);
}

void CPanCall::OnTimer(UINT id)
{
    const QString name =
        m_callRecord.name[0] != '\0' ? FromGbk(FieldText(m_callRecord.name)) : QStringLiteral("陌生人");
    const QString number = FromGbk(FieldText(m_callRecord.number));
    if (id == TIMER_CALL_TALKING) {
        const uint32_t now = m_links.tick ? m_links.tick() : 0;
        // Worked out from the ticks instead of counted, so a late timer event does not shift the
        // clock: answered at 5000, a tick of 8999 gives 3 seconds.
        m_nCallSeconds = (now - m_dwAnswerTick) / 1000;
        m_lblStatus.SetWindowText(
            WithNotice(QStringLiteral("[%1] %2\n").arg(name, number) + Clock(m_nCallSeconds)));
    } else if (id == TIMER_CALL_DIALING) {
        // The count is not reset for a new call; only its remainder by 3 matters, which picks one,
        // two or three dots.
        ++m_nDots;
        static const char *const kDots[3] = {"正在呼叫.", "正在呼叫..", "正在呼叫..."};
        m_lblStatus.SetWindowText(WithNotice(QStringLiteral("[%1] %2\n").arg(name, number) +
                                             QString::fromUtf8(kDots[m_nDots % 3])));
    }
}

// Typing.

void CPanCall::OnNumberChanged()
{
    const int caret = m_editNumber.cursorPosition();
    const QString text = m_editNumber.text();
    // Longer text means something was entered, and the new character is the one left of the caret:
    // a 5 typed into "138" after the 3 gives "1358" with the caret at 3, and at(2) is the 5. Text
    // put in at one go counts only with its last character.
    if (text.size() > m_strPrevText.size() && caret > 0 && caret <= text.size()) {
        const QChar key = text.at(caret - 1);
        if (CallState() == PHONE_TALKING) {
            const char ch = key.toLatin1();
            const int ret = m_links.sendDtmf ? m_links.sendDtmf(ch) : -1;
            g_logger.Write("QVPhone==>SP_send_DTMF char=%c, ret=%d", ch, ret);
            g_logger.Write("SendDTMF ch=%c", ch);
            return; // the previous text stays: every character typed during the talk is sent
        }
        // isDigit() also accepts digits of other scripts. The bound of 128 keeps the difference to
        // '0' within 0 to 9, so a 7 plays WAVE_KEY_0 + 7.
        if (key.isDigit() && key.unicode() < 128) {
            StopSound();
            Play(WAVE_KEY_0 + static_cast<UINT>(key.unicode() - '0'));
        } else if (key == QChar('#')) {
            StopSound();
            Play(WAVE_KEY_HASH);
        } else if (key == QChar('*')) {
            StopSound();
            Play(WAVE_KEY_STAR);
        }
    }
    m_strPrevText = text;
    // During a call the labels belong to ShowCallState and the timers, so neither branch below
    // touches them. Otherwise an empty box brings the hint back, and text entered by key, as
    // m_bTyping tells, replaces the status with suggestions.
    const bool inCall = CallState() >= PHONE_CALLING;
    if (text.isEmpty() && !inCall) {
        SetStatusText(true, HintText());
        SetActionButton(false, QString());
        SetRecordLink(RecordLink::View);
        m_lblVoiceTest.hide();
        FillSuggestions(false);
    } else if (m_bTyping && !text.isEmpty() && !inCall) {
        SetStatusText(false, QString());
        SetActionButton(false, QString());
        SetRecordLink(RecordLink::Hidden);
        m_lblVoiceTest.hide();
        FillSuggestions(true);
    }
}

void CPanCall::FillSuggestions(bool show)
{
    if (!show) {
        m_listSuggest->hide();
        return;
    }
    // The number box's first 32 bytes, cut to whole characters as the lists' searches are.
    const SearchKey key = MakeSearchKey(m_editNumber.text(), 32);
    const QIcon mobileIcon(QPixmap::fromImage(LoadPngImage(130, "ICON")));
    const QIcon phoneIcon(QPixmap::fromImage(LoadPngImage(129, "ICON")));
    // Clearing the list would drop its selection and call OnSuggestionSelected in the middle of
    // the rebuild.
    m_listSuggest->blockSignals(true);
    m_listSuggest->clear();
    const auto contains = [&key](std::string_view field) {
        return field.find(key.text) != std::string_view::npos;
    };
    const auto addRow = [&](const ContactRecord &c, bool mobile) {
        auto *item = new QTreeWidgetItem(m_listSuggest);
        item->setIcon(0, mobile ? mobileIcon : phoneIcon);
        item->setText(0, FromGbk(FieldText(c.name)));
        item->setText(1, FromGbk(mobile ? FieldText(c.mobile) : FieldText(c.phone)));
    };
    {
        auto lock = g_localStore.Lock();
        for (const ContactRecord &c : g_localStore.contacts) {
            // A contact gives at most one row: in a number search the mobile if it contains the
            // text, else the phone. A key of kind kAll adds no row here, although
            // SearchKey::Matches would accept every record, so the list stays hidden.
            if (key.kind == SearchKey::kNumber) {
                if (contains(FieldText(c.mobile)))
                    addRow(c, true);
                else if (contains(FieldText(c.phone)))
                    addRow(c, false);
            } else if ((key.kind == SearchKey::kInitials && contains(FieldText(c.initials))) ||
                       (key.kind == SearchKey::kName && contains(FieldText(c.name)))) {
                // Found by name or initials, a contact is shown with its mobile, or with its phone
                // when it has no mobile.
                addRow(c, c.mobile[0] != '\0');
            }
        }
    }
    m_listSuggest->blockSignals(false);
    m_listSuggest->setVisible(m_listSuggest->topLevelItemCount() > 0);
    if (m_listSuggest->isVisible())
        m_listSuggest->raise();
}

void CPanCall::OnSuggestionSelected()
{
    const QList<QTreeWidgetItem *> rows = m_listSuggest->selectedItems();
    if (rows.isEmpty())
        return;
    // Must come before setText, which runs OnNumberChanged at once: with m_bTyping still set the
    // list would be refilled and the row just selected would be gone.
    m_bTyping = false;
    m_editNumber.setText(rows.first()->text(1));
}

void CPanCall::OnSuggestionActivated()
{
    QTreeWidgetItem *row = m_listSuggest->currentItem();
    if (row == nullptr)
        return;
    const QString number = row->text(1);
    m_bTyping = false;
    m_editNumber.setText(number);
    // DialNumber finds the contact again by the number. The length test of OnDialButton does not
    // apply on this way.
    DialNumber(ToGbk(number));
}

bool CPanCall::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::KeyPress) {
        m_bTyping = true;
        if (watched != &m_editNumber) {
            // A key pressed anywhere in the pane goes into the number box.
            auto *key = static_cast<QKeyEvent *>(e);
            m_editNumber.setFocus();
            // sendEvent delivers at once and does not take the event over, so a local copy will
            // do. The copy passes this filter again with the number box as the watched object and
            // goes on to the box. Returning true keeps the original key from the list.
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           static_cast<ushort>(key->count()));
            QCoreApplication::sendEvent(&m_editNumber, &copy);
            return true;
        }
    }
    return ZPane::eventFilter(watched, e);
}

void CPanCall::PressKey(QChar ch)
{
    m_editNumber.setFocus();
    m_bTyping = true;
    // Meant for the digits, '*', '#' and backspace only: '7' gives Key_0 + 7, while any other
    // character would yield an unrelated key code.
    const int key = ch == QChar('\b')  ? int(Qt::Key_Backspace)
                    : ch == QChar('*') ? int(Qt::Key_Asterisk)
                    : ch == QChar('#') ? int(Qt::Key_NumberSign)
                                       : int(Qt::Key_0) + (ch.unicode() - '0');
    // postEvent takes ownership and deletes the event after delivery, hence the allocation. The
    // text changes only later, from the event loop.
    QCoreApplication::postEvent(&m_editNumber,
                                new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(ch)));
}

void CPanCall::OnLButtonDown(UINT nFlags, QPoint point)
{
    // nFlags carries the id of the clicked control here, not mouse flags. Ids that are not handled
    // below go to the base class.
    const UINT id = nFlags;
    if (id >= kIdKey0 && id <= kIdKey0 + 9) {
        PressKey(QChar('0' + int(id - kIdKey0)));
    } else if (id == kIdKeyStar) {
        PressKey(QChar('*'));
    } else if (id == kIdKeyHash) {
        PressKey(QChar('#'));
    } else if (id == kIdBack) {
        PressKey(QChar('\b'));
    } else if (id == kIdDial) {
        OnDialButton();
    } else if (id == kIdHangup) {
        HangUp();
    } else if (id == kIdAction) {
        if (m_btnAction.text() == kActionRecharge) {
            g_actionLog.Record(ACT_CALL_RECHARGE);
            if (m_links.showRecharge)
                m_links.showRecharge();
        } else if (m_btnAction.text() == kActionSave) {
            g_actionLog.Record(ACT_CALL_SAVE_NUMBER);
            if (m_links.saveNumber)
                m_links.saveNumber(m_callRecord);
        }
        // Must follow the actions above: ResetPane empties m_callRecord, which saveNumber needs,
        // and the caption they are chosen by.
        ResetPane();
        m_editNumber.setFocus();
    } else if (id == kIdRecord) {
        switch (m_recordLink) {
        case RecordLink::Start:
            if (m_links.recordStart)
                m_links.recordStart(g_settings.GetRecordPath());
            // The link changes even when no recording function is set; nothing here checks that
            // the recording really began.
            SetRecordLink(RecordLink::Stop);
            break;
        case RecordLink::Stop:
            if (m_links.recordStop)
                m_links.recordStop();
            SetRecordLink(RecordLink::View);
            break;
        case RecordLink::View:
            g_actionLog.Record(ACT_CALL_VIEW_RECORDINGS);
            if (m_links.openFolder)
                m_links.openFolder(g_settings.GetRecordPath());
            break;
        case RecordLink::Hidden:
            break;
        }
        m_editNumber.setFocus();
    } else if (id == kIdVoiceTest) {
        m_editNumber.setText(QStringLiteral("8801"));
        // Dialled directly, without the test in OnDialButton.
        DialNumber("8801");
        m_editNumber.setFocus();
    } else {
        ZPane::OnLButtonDown(nFlags, point);
    }
}

void CPanCall::ShowAdFloat()
{
    // At most one float exists at a time. If the maker returns null, the next call tries again.
    if (m_links.makeAdFloat && !m_adFloat) {
        m_adFloat = m_links.makeAdFloat(this);
        if (m_adFloat) {
            m_adFloat->setGeometry(0, 0, width(), 20);
            m_adFloat->show();
            m_adFloat->raise();
        }
    }
}

void CPanCall::HideAdFloat()
{
    // With the pointer empty, the next ShowAdFloat makes a new float.
    m_adFloat.reset();
}

void CPanCall::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QImage back = LoadPngImage(209);
    // Without the background image the pane is filled with white; otherwise the image is stretched
    // over the whole pane.
    if (back.isNull())
        p.fillRect(rect(), Qt::white);
    else
        p.drawImage(rect(), back);
}
