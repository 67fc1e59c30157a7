/*
 * Shows what bringing a local folder and a disk folder in step would do, and hands the steps the
 * user keeps to a callback. Open stores the folders and the callback, then Plan scans both sides
 * and fills one row per step, each tagged with its list and position in plan_. Kept reads the
 * checked rows back through those tags, for the summary and for the run button. After a run,
 * Follow polls the job by timer until it ends. Open has to come first, since Plan dereferences the
 * folder it stores.
 */
#include "ui/sync_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/form_fields.h"

namespace tessra {
namespace {

// Where a row's step lies in the plan.
enum class StepList { Moves, Copies, Deletes };
constexpr int kListRole = Qt::UserRole;
constexpr int kIndexRole = Qt::UserRole + 1;

QString StepWord(SyncAction action) {
    switch (action) {
        case SyncAction::Send:
            return QStringLiteral("보내기");
        case SyncAction::Replace:
            return QStringLiteral("바꾸기");
        case SyncAction::Continue:
            return QStringLiteral("이어 보내기");
        case SyncAction::Move:
            return QStringLiteral("옮기기");
        case SyncAction::Delete:
            return QStringLiteral("지우기");
    }
    return {};
}

}  // namespace

TSyncForm::TSyncForm(ZIBDISK& disk, QWidget* parent) : QDialog(parent), disk_(disk), holds_(disk) {
    setObjectName(QStringLiteral("SyncForm"));
    setWindowTitle(QStringLiteral("동기화"));
    Way = new QComboBox;
    Way->setObjectName(QStringLiteral("SyncWay"));
    // The order matters: index 0 is read as ToDisk, both in Plan and when the run button is
    // clicked.
    Way->addItems({QStringLiteral("로컬 → 디스크"), QStringLiteral("디스크 → 로컬")});
    Delete = new QCheckBox(QStringLiteral("원본에 없는 것은 지우기"));
    Delete->setObjectName(QStringLiteral("SyncDelete"));
    Excludes = new QLineEdit;
    Excludes->setObjectName(QStringLiteral("SyncExcludes"));
    Excludes->setPlaceholderText(QStringLiteral("*.tmp .cache/ **/node_modules/"));
    Rows = new QTreeWidget;
    Rows->setObjectName(QStringLiteral("SyncRows"));
    Rows->setRootIsDecorated(false);
    Rows->setHeaderLabels({QStringLiteral("할 일"), QStringLiteral("경로"), QStringLiteral("크기"),
                           QStringLiteral("원래 경로")});
    Rows->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Summary = new QLabel;
    Summary->setObjectName(QStringLiteral("SyncSummary"));
    RunButton = new QPushButton(QStringLiteral("동기화"));
    RunButton->setObjectName(QStringLiteral("SyncRun"));
    auto* cancel = new QPushButton(QStringLiteral("취소"));
    cancel->setAutoDefault(false);

    auto* options = new QHBoxLayout;
    options->addWidget(Way);
    options->addWidget(Delete);
    options->addWidget(new QLabel(QStringLiteral("제외")));
    options->addWidget(Excludes, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Summary, 1);
    buttons->addWidget(RunButton);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(options);
    layout->addWidget(Rows);
    layout->addLayout(buttons);
    resize(640, 380);

    // Connected only after the fields are filled: addItems already changes the current index, and
    // Plan would then run while folder_ is still null.
    connect(Way, &QComboBox::currentIndexChanged, this, &TSyncForm::Plan);
    connect(Delete, &QCheckBox::toggled, this, &TSyncForm::Plan);
    connect(Excludes, &QLineEdit::editingFinished, this, &TSyncForm::Plan);
    connect(Rows, &QTreeWidget::itemChanged, this, &TSyncForm::ShowSummary);
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
    connect(RunButton, &QPushButton::clicked, this, [this] {
        // A copy, taken before the dialog hides, so that planning again cannot change the steps
        // handed over.
        const SyncPlan kept = Kept();
        holds_.ReleaseAll();  // a held file may be neither replaced nor deleted
        hide();
        if (run_) run_(Way->currentIndex() == 0 ? SyncWay::ToDisk : SyncWay::ToLocal, kept);
    });
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &TSyncForm::Poll);
}

void TSyncForm::Open(const std::string& localFolder, DIRECTORY* diskFolder, Run run) {
    local_ = localFolder;
    folder_ = diskFolder;
    run_ = std::move(run);
    Plan();
    show();
    raise();
}

// Every new plan rebuilds the rows with all of them checked, so rows the user had unchecked are
// checked again after a change of way, deletion or excludes.
void TSyncForm::Plan() {
    SyncOptions options;
    options.Way = Way->currentIndex() == 0 ? SyncWay::ToDisk : SyncWay::ToLocal;
    options.Delete = Delete->isChecked();
    ExcludeRules rules;
    // Blanks only separate patterns, so "*.tmp  .cache/" with two blanks gives two rules, and a
    // pattern cannot itself contain a blank.
    for (const QString& pattern : Excludes->text().split(u' ', Qt::SkipEmptyParts))
        rules.Add(pattern.toStdString());
    const LocalTree local = ScanLocal(local_, rules);
    plan_ = PlanSync(local_, local, ScanDisk(disk_, *folder_, rules), options);
    holds_.ReleaseAll();
    {
        auto lock = disk_.Lock();
        // The target or source folder is held as well as the files, because a later Plan reads it
        // again through folder_.
        holds_.Add(folder_);
        for (const auto* steps : {&plan_.Moves, &plan_.Copies, &plan_.Deletes})
            for (const SyncStep& step : *steps)
                if (step.File) holds_.Add(step.File);
    }

    // A row belongs to the tree as soon as it is constructed, so setCheckState would signal
    // itemChanged before the tags are set. Kept would then read both missing tags as 0 and take
    // plan_.Moves[0], even when there are no moves. ShowSummary is called once at the end instead.
    const QSignalBlocker quiet(Rows);
    Rows->clear();
    auto add = [this](StepList list, const std::vector<SyncStep>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const SyncStep& step = steps[i];
            auto* row = new QTreeWidgetItem(
                Rows, {StepWord(step.Action), QString::fromStdString(step.Path),
                       ReadableSize(step.Size), QString::fromStdString(step.From)});
            row->setCheckState(0, Qt::Checked);
            row->setData(0, kListRole, static_cast<int>(list));
            row->setData(0, kIndexRole, static_cast<int>(i));
        }
    };
    add(StepList::Copies, plan_.Copies);
    add(StepList::Moves, plan_.Moves);
    add(StepList::Deletes, plan_.Deletes);
    ShowSummary();
}

SyncPlan TSyncForm::Kept() const {
    // Starts from the whole plan so that fields other than the three lists carry over; the lists
    // are refilled in row order, which keeps each in the plan's order.
    SyncPlan kept = plan_;
    kept.Moves.clear();
    kept.Copies.clear();
    kept.Deletes.clear();
    for (int i = 0; i < Rows->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = Rows->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked) continue;
        // A position within the step's own list, not the row number: with two copies and one move,
        // the third row is Moves[0].
        const auto index = static_cast<size_t>(row->data(0, kIndexRole).toInt());
        switch (static_cast<StepList>(row->data(0, kListRole).toInt())) {
            case StepList::Moves:
                kept.Moves.push_back(plan_.Moves[index]);
                break;
            case StepList::Copies:
                kept.Copies.push_back(plan_.Copies[index]);
                break;
            case StepList::Deletes:
                kept.Deletes.push_back(plan_.Deletes[index]);
                break;
        }
    }
    return kept;
}

// Runs after each plan and on each change of a check box. Counts and bytes cover the checked rows,
// while the unchanged count comes from the full plan.
void TSyncForm::ShowSummary() {
    const SyncPlan kept = Kept();
    int64_t bytes = 0;
    for (const SyncStep& copy : kept.Copies) bytes += copy.Size;
    Summary->setText(QStringLiteral("보낼 파일 %1개(%2), 옮길 파일 %3개, 지울 파일 %4개, "
                                    "그대로 %5개")
                         .arg(kept.Copies.size())
                         .arg(ReadableSize(bytes))
                         .arg(kept.Moves.size())
                         .arg(kept.Deletes.size())
                         .arg(plan_.Unchanged));
    RunButton->setEnabled(!kept.Empty() && !Following());
}

// Follows one job at a time: a second call would replace the first job and its callback, so
// callers check Following() beforehand.
void TSyncForm::Follow(std::shared_ptr<TRANSMIT> job, std::function<void(const JobResult&)> then) {
    job_ = std::move(job);
    then_ = std::move(then);
    poll_->start(100);
}

void TSyncForm::Poll() {
    const JobResult result = job_->Result();
    if (result.outcome == JobResult::Running) return;
    // The timer stops and job_ is cleared before the callback runs. If the callback opens a
    // message box, whose event loop still serves timers, Poll cannot come back to a null job_, and
    // Following() is already false.
    poll_->stop();
    job_.reset();
    // then_ is emptied before the call, so the callback may itself start another Follow without
    // losing the new callback.
    if (auto then = std::exchange(then_, nullptr)) then(result);
}

}  // namespace tessra
