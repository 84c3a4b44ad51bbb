// The contacts tab of the main pane: a search box with the A-to-Z index, the actions "添加", "编辑",
// "删除", "下载" and "呼叫", and the owner-drawn list of the store's contacts that match the search text.
// Made by the main window's code as the main pane's contacts tab. Dialling and the download dialog go
// through ContactPaneLinks, which that code fills; a contact dialog opened here rebuilds the list after it
// changed the store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/local_store.h"
#include "ui/list_pane.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zlabel.h"

// One shown contact: a copy of the record and where its parts were laid out by the last paint (list
// coordinates, not scrolled; all zero until then).
struct ContactRow
{
    ContactRecord record;
    RECT row{};
    RECT name{};
    RECT number{};
    RECT remark{};
    RECT call{};
    RECT person{};
};

// Lays a row out at `top`: 50 pixels high with the remark when selected, else 35.
void LayoutContactRow(ContactRow &row, int top, int width, bool selected);

// What the pane asks of other windows; a member may be empty (the pane then does nothing).
struct ContactPaneLinks
{
    std::function<void(const ContactRecord &contact, const std::string &kind)> dial; // CPanCall::DialContact
    std::function<void()> showDownload;                                              // CDlgMain::ShowDownload
};

class CPanContact : public CListPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdLetterA = 10000, // 'A' .. 'Z': kIdLetterA to kIdLetterA + 25
        kIdAdd = 10026,
        kIdEdit = 10027,
        kIdDelete = 10028,
        kIdDownload = 10029,
        kIdCall = 10030,
        kIdSearchCue = 10031,
        kIdClear = 10032,
        kIdSearch = 11000,
    };
    // Context-menu commands.
    enum MenuCommand
    {
        kMenuAdd = 1,
        kMenuEdit = 2,
        kMenuDelete = 3,
        kMenuCall = 4,
        kMenuDownload = 5,
    };

    explicit CPanContact(QWidget *parent = nullptr);

    // Before Create.
    void SetLinks(ContactPaneLinks links) { m_links = std::move(links); }

    // Rebuilds the rows from the store and the search text, resets the scroll offset and repaints.
    void RefreshList() override;
    void AddContact(ContactRecord record);
    void EditContact(ContactRecord record);
    void DeleteContact(ContactRecord record);
    void CallContact(ContactRecord record);

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The controls and rows (tests and the main pane read them).
    ZLabel m_letters[26];
    ZLabel m_actions[5];
    ZButton m_searchCue;
    ZButton m_clear;
    std::vector<ContactRow> m_rows;

    // True when the index designates a row.
    bool IsRow(int index) const { return index >= 0 && index < static_cast<int>(m_rows.size()); }
    // The index letter checked last (its control id), -1 for none; shared by the process.
    static int CheckedLetter();

  protected:
    void OnListDraw(const ZListDrawInfo &info) override;
    void OnListClick() override;
    void OnListDblClk() override;
    void OnListContextMenu() override;

  private:
    void OnLetter(int k);
    void EnableRowActions(bool enable);
    void FocusSearch();
    void ShowDownload();

    ContactPaneLinks m_links;
};
