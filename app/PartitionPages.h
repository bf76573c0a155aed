// The two pages of partition recovery that list partitions found by a
// scan: the lost partitions of the quick search, and the partitions of a
// full scan with their check boxes and a picture of the disk's layout.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/ListView.h"
#include "app/MainFrame.h"
#include "partition/LostPartitionSearch.h"
#include "results/DeviceListModels.h"
#include "results/FullScanPartitionList.h"

class QLabel;
class QPushButton;

namespace tarnwick {
class FullScanSession;
}

namespace tarnwick::app {

class CDRRecModeController;

// A band that stands for the whole device, with one block per listed
// partition at its place and size; the selected row's block is marked.
class CDiskLayoutView : public QWidget {
 public:
  struct Block {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    QString caption;
    QColor color;
  };
  explicit CDiskLayoutView(QWidget* parent = nullptr);
  void SetLayout(std::uint64_t deviceSectors, std::vector<Block> blocks);
  // -1: none.
  void SetSelected(int block);
  int Selected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint64_t deviceSectors_ = 0;
  std::vector<Block> blocks_;
  int selected_ = -1;
};

// The bottom-right "Back" and "Next" buttons of a page (103 x 29).
struct WizardButtons {
  QPushButton* back = nullptr;
  QPushButton* next = nullptr;
};

// The lost partitions the quick search found on disk. Next (or a double
// click on a row) builds the selected one; "Full scan" runs the full scan
// of the disk, whose pages come above this one.
class CDRLostPartitionPage : public QWidget, public IShellPage {
 public:
  CDRLostPartitionPage(CDRRecModeController& controller, IStorageDev& disk, const QString& diskName,
                       LostPartitionList found, QWidget* parent = nullptr);
  ~CDRLostPartitionPage() override;

  bool CanLeave() override { return true; }
  void Retranslate() override;

  // What Next does: "Please select a partition to recover." without a
  // selected row; else the row's tree is built and shown.
  void Next();
  void SelectRow(int row);
  int SelectedRow() const;
  void RunFullScan();

  CListView* List() const { return list_; }
  const LostPartitionListModel* Model() const { return model_.get(); }
  QPushButton* FullScanButton() const { return fullScan_; }
  const WizardButtons& Buttons() const { return buttons_; }
  CDiskLayoutView* Layout() const { return layout_; }

 private:
  CDRRecModeController& controller_;
  IStorageDev& disk_;
  QString diskName_;
  LostPartitionList found_;
  std::unique_ptr<LostPartitionListModel> model_;
  QLabel* title_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* tip_ = nullptr;
  QLabel* explanation_ = nullptr;
  CListView* list_ = nullptr;
  CDiskLayoutView* layout_ = nullptr;
  QPushButton* fullScan_ = nullptr;
  WizardButtons buttons_;
};

// The list of the full-scan partition page: the engine's rows, with the
// options of column 5 joined by commas for the eye.
class CFullScanPartitionRows : public FullScanPartitionListModel {
 public:
  using FullScanPartitionListModel::FullScanPartitionListModel;
  std::u16string GetText(int row, int column) const override;
};

// The partitions a full scan found. The user checks the ones to rebuild
// (the suggested ones are checked already) and presses Next. The page
// keeps the scan's session, which the result page then shares.
class CFullScanPartitionPage : public QWidget, public IShellPage {
 public:
  CFullScanPartitionPage(CDRRecModeController& controller, std::shared_ptr<FullScanSession> session,
                         const QString& deviceName, QWidget* parent = nullptr);
  ~CFullScanPartitionPage() override;

  // With rows listed, asks "Are you sure you want to leave this interface?..."
  bool CanLeave() override;
  void Retranslate() override;

  enum class NextOutcome { kNoneChecked, kTooMany, kCancelled, kNoFiles, kShown };
  // Builds the checked partitions into one result and shows it: none
  // checked says "Please check the partitions you want to recover.", more
  // than 8 "Please select no more than 8 partitions.".
  NextOutcome Next();
  void CheckAll(bool checked);
  void SetShowMore(bool on);
  void SelectRow(int row);

  CListView* List() const { return list_; }
  FullScanPartitionListModel* Model() const { return model_.get(); }
  CDiskLayoutView* Layout() const { return layout_; }
  QPushButton* CheckAllButton() const { return checkAll_; }
  QPushButton* UncheckAllButton() const { return uncheckAll_; }
  QPushButton* ShowMoreButton() const { return showMore_; }
  const WizardButtons& Buttons() const { return buttons_; }

 private:
  void ShowRows();

  CDRRecModeController& controller_;
  std::shared_ptr<FullScanSession> session_;
  QString deviceName_;
  std::unique_ptr<FullScanPartitionListModel> model_;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* layoutCaption_ = nullptr;
  CListView* list_ = nullptr;
  CDiskLayoutView* layout_ = nullptr;
  QPushButton* checkAll_ = nullptr;
  QPushButton* uncheckAll_ = nullptr;
  QPushButton* showMore_ = nullptr;
  WizardButtons buttons_;
};

}  // namespace tarnwick::app
