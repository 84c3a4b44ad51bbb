// The call-history tab of the main pane: the store's call records, newest first, filtered by a search
// text, with the details of the selected record; dial a record, add its number to the contacts or edit
// the linked contact, delete one record, every record of its number, or all. Dialling and the contacts
// pane's rebuild after a contact dialog saved go through HistoryPaneLinks, which the main window's code
// fills.
#pragma once

#include <functional>
#include <vector>

#include "data/local_store.h"
#include "ui/list_pane.h"
#include "ui/skin/zbutton.h"

// One shown record and where its parts were laid out by the last paint (list coordinates, not scrolled).
struct HistoryRow
{
    HistoryRecord record;
    RECT row{};
    RECT name{};
    RECT number{};
    RECT callTime{};
    RECT duration{};
    RECT call{};
    RECT contact{};
};

// Lays a row out at `top`: 50 pixels high with the call time and duration when selected, else 35.
void LayoutHistoryRow(HistoryRow &row, int top, int width, bool selected);

// What the pane asks of other windows; a member may be empty (the pane then does nothing).
struct HistoryPaneLinks
{
    std::function<void(const HistoryRecord &record)> dial; // CPanCall::DialHistory
    std::function<void()> contactsChanged; // a contact dialog saved: the contacts pane rebuilds
};

class CPanHistory : public CListPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdSearchCue = 10000,
        kIdClear = 10001,
        kIdSearch = 11000,
    };
    enum MenuCommand
    {
        kMenuAddContact = 1,
        kMenuEditContact = 2,
        kMenuDelete = 3,
        kMenuDeleteNumber = 4,
        kMenuDeleteAll = 5,
        kMenuCall = 6,
    };

    explicit CPanHistory(QWidget *parent = nullptr);

    // Before Create.
    void SetLinks(HistoryPaneLinks links) { m_links = std::move(links); }

    void RefreshList() override;
    void DialRecord(const HistoryRecord &record);
    void AddContactFromRecord(HistoryRecord record);
    void EditRecordContact(const HistoryRecord &record);
    void DeleteRecord(const HistoryRecord &record);
    void DeleteSameNumber(const HistoryRecord &record);

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZButton m_searchCue;
    ZButton m_clear;
    std::vector<HistoryRow> m_rows;

    bool IsRow(int index) const { return index >= 0 && index < static_cast<int>(m_rows.size()); }

  protected:
    void OnListDraw(const ZListDrawInfo &info) override;
    void OnListClick() override;
    void OnListDblClk() override;
    void OnListContextMenu() override;

  private:
    void RunMenuCommand(int command, const HistoryRecord &record);

    HistoryPaneLinks m_links;
};
