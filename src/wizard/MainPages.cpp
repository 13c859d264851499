// The wizard pages of the main window: every page's controls, the handlers of its check boxes,
// Browse buttons and backup mode, and the checks that run when Next leaves a page.
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyle>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Pictures.h"
#include "wizard/Selection.h"

namespace {

// Password edits show a star for every character, whatever the style's own choice.
class StarPasswordStyle : public QProxyStyle {
 public:
  // Answers '*' for the password character hint and hands every other hint to the wrapped style.
  // BuildPages makes one instance and sets it on the three password edits.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// A label's caption: a doubled ampersand shows as one.
QString LabelText(const char* caption) { return ToQ(caption).replace("&&", "&"); }

// adjustSize fits the label to its caption, so callers can read its width and height at once. The
// date labels on RestoreWhat and VerifyHow are placed from the width of the Comment label beside
// them.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
  auto* label = new QLabel(LabelText(caption), parent);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The place's width is kept and its height can only grow. For example, a 364 x 39 place whose text
// needs 52 pixels at that width becomes 364 x 52; a text that needs 26 keeps the 39.
QLabel* MakeWrappedLabel(QWidget* parent, const char* name, const char* caption, QRect place) {
  auto* label = new QLabel(LabelText(caption), parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Taller when this font needs more lines than the place holds.
  place.setHeight(std::max(place.height(), label->heightForWidth(place.width())));
  label->setGeometry(place);
  return label;
}

// Every edit is 21 pixels high and starts in the enabled colour. EnableEdit keeps the colour in
// step with the enabled state after that.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, const char* text) {
  auto* edit = new QLineEdit(ToQ(text), parent);
  edit->setObjectName(name);
  edit->setGeometry(left, top, width, 21);
  SetEditColour(edit, true);
  return edit;
}

// What a check box keeps clear at the right of its group: the frame and a little room.
constexpr int kGroupFrameGap = 4;

// The box keeps at least the given width and grows to fit its caption up to the room left. Inside
// a group the room is the group's width less 4 less left, else 369 less left. For an options group
// 177 wide with left 8, the room is 165. If the caption needs 170, the letters are pulled in by
// min(0.5, 5 / characters) pixels each and the need is measured again. The measured text has a
// doubled ampersand as one, as the box shows it.
QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
                     bool checked) {
  auto* box = new QCheckBox(ToQ(caption), parent);
  box->setObjectName(name);
  // A caption wider than the box in this font widens it, as far as its parent allows: in a
  // group, clear of the group's frame.
  bool inGroup = qobject_cast<QGroupBox*>(parent) != nullptr;
  int room = (inGroup ? parent->width() - kGroupFrameGap : 369) - left;
  QStyle* style = box->style();
  QString text = LabelText(caption);
  auto need = [&] {
    return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
           box->fontMetrics().horizontalAdvance(text) + 2;
  };
  if (inGroup && need() > room) {
    // A few pixels too wide for the group: set a little tighter rather than cut off.
    QFont tight = box->font();
    // The squeeze is at most half a pixel per character, so a caption far too wide is not squeezed
    // past that. Its width is then held at the room.
    qreal squeeze = std::min(0.5, static_cast<qreal>(need() - room) / static_cast<qreal>(text.size()));
    tight.setLetterSpacing(QFont::AbsoluteSpacing, -squeeze);
    box->setFont(tight);
  }
  // need() runs again here, so a squeezed font is measured in its tight form.
  width = std::max(width, std::min(need(), room));
  box->setGeometry(left, top, width, 17);
  box->setChecked(checked);
  return box;
}

// Every Browse button is 48 x 21. It is placed 8 pixels right of a 313-wide edit, so it ends at
// 369.
QPushButton* MakeBrowse(QWidget* parent, const char* name, int left, int top) {
  auto* button = new QPushButton("Browse", parent);
  button->setObjectName(name);
  button->setGeometry(left, top, 48, 21);
  button->setAutoDefault(false);
  return button;
}

// decorated is false for the flat include and exclude lists and true for the restore tree. Only
// then are root branches shown and nodes expandable. With sorting off, nodes keep the order they
// were added in.
QTreeWidget* MakeTree(QWidget* parent, const char* name, QRect place, bool decorated) {
  auto* tree = new QTreeWidget(parent);
  tree->setObjectName(name);
  tree->setGeometry(place);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setRootIsDecorated(decorated);
  tree->setItemsExpandable(decorated);
  tree->setIndentation(19);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSortingEnabled(false);
  tree->setIconSize(QSize(16, 17));
  // The selection stays visible while another control has the focus.
  QPalette palette = tree->palette();
  // The inactive highlight takes the active button colours, so the selected node stays marked when
  // the focus moves to a button.
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Button));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::ButtonText));
  tree->setPalette(palette);
  return tree;
}

void Enable(QWidget* control, bool on) { control->setEnabled(on); }

// Used for edits in place of a bare setEnabled, so a disabled edit also looks disabled.
void EnableEdit(QLineEdit* edit, bool on) {
  edit->setEnabled(on);
  SetEditColour(edit, on);
}

// Trimming writes the result back into the edit.
std::string Trimmed(QLineEdit* edit) {
  // The trimmed text goes back into the edit, so the edit shows exactly the text that was checked.
  std::string text = Trim(FromQ(edit->text()));
  edit->setText(ToQ(text));
  return text;
}

// The focus is set before the throw, so the control is focused whichever handler catches the
// Exception.
[[noreturn]] void Report(QWidget* control, const char* text) {
  control->setFocus();
  throw Exception(text);
}

// A box of the called routine has already told the user why.
[[noreturn]] void Stop(QWidget* control) {
  control->setFocus();
  // The text is empty because the routine's own box has already given the reason.
  throw EAbort("");
}

// The extension is compared exactly: "Backup.001" passes, "Backup.002" and "Backup" fail.
bool HasSetExtension(const std::string& set) { return ExtractFileExt(set) == ".001"; }

// Shared by the RestoreFrom and VerifyWhat pages.
const char* const kSetOnFirstDisk =
    "The backup set is always contained on the first disk or tape of the backup and has a .001 extension.";

}  // namespace

// The index is stored beside the icon because the icon alone cannot be turned back into its index.
// NodeImage reads it from kImageIndexRole.
void TMainForm::SetNodeImage(QTreeWidgetItem* node, int image) {
  node->setData(0, kImageIndexRole, image);
  node->setIcon(0, QIcon(ImageList->Image(image)));
}

// A node that never went through SetNodeImage has no data in the role, which gives -1.
int TMainForm::NodeImage(const QTreeWidgetItem* node) {
  QVariant image = node->data(0, kImageIndexRole);
  return image.isValid() ? image.toInt() : -1;
}

void TMainForm::BuildPages() {
  // One style instance serves all three password edits. Parenting it to the form makes the form
  // delete it, since setStyle does not take ownership.
  auto* stars = new StarPasswordStyle;
  stars->setParent(this);

  // BackupInclude and BackupExclude: a list with its three buttons.
  struct ListPage {
    const char* page;
    const char* label;
    const char* caption;
    const char* tree;
    const char* add;
    const char* remove;
    const char* clear;
    QLabel** labelOut;
    QTreeWidget** treeOut;
    QPushButton** addOut;
    QPushButton** removeOut;
    QPushButton** clearOut;
  };
  ListPage lists[] = {
      {"BackupInclude", "BackupIncludeLabel", "File to Include in Backup:", "BackupIncludeTree",
       "BackupIncludeAddButton", "BackupIncludeRemoveButton", "BackupIncludeClearButton", &BackupIncludeLabel,
       &BackupIncludeTree, &BackupIncludeAddButton, &BackupIncludeRemoveButton, &BackupIncludeClearButton},
      {"BackupExclude", "BackupExcludeLabel", "Files to Exclude from Backup:", "BackupExcludeTree",
       "BackupExcludeAddButton", "BackupExcludeRemoveButton", "BackupExcludeClearButton", &BackupExcludeLabel,
       &BackupExcludeTree, &BackupExcludeAddButton, &BackupExcludeRemoveButton, &BackupExcludeClearButton},
  };
  // The label spans the page's full 369 width. The tree starts just below it and is 172 high, and
  // the three buttons sit on one row at 196.
  for (ListPage& l : lists) {
    QWidget* page = BackupNotebook->Page(l.page);
    auto* label = MakeLabel(page, l.label, l.caption, 0, 0);
    label->setGeometry(0, 0, 369, label->height());
    auto* tree = MakeTree(page, l.tree, QRect(0, label->height(), 369, 172), false);
    // The buttons are 80 wide with 8 pixels between them: 56 to 136, 144 to 224 and 232 to 312.
    // That leaves 56 pixels at the left and 57 at the right of the 369-wide page.
    const struct {
      const char* name;
      const char* caption;
      TListGlyph glyph;
      int left;
      QPushButton** out;
    } buttons[] = {{l.add, "Add", TListGlyph::Plus, 56, l.addOut},
                   {l.remove, "Remove", TListGlyph::Cross, 144, l.removeOut},
                   {l.clear, "Clear", TListGlyph::Barred, 232, l.clearOut}};
    for (const auto& b : buttons) {
      auto* button = new QPushButton(ListGlyphIcon(b.glyph), b.caption, page);
      button->setObjectName(b.name);
      button->setGeometry(b.left, 196, 80, 25);
      button->setAutoDefault(false);
      *b.out = button;
    }
    *l.labelOut = label;
    *l.treeOut = tree;
  }
  // Connected after the loop, once the member pointers are set. Both a selection change and a
  // click refresh the wizard.
  connect(BackupIncludeTree, &QTreeWidget::itemSelectionChanged, this, [this] { BackupIncludeTreeChange(); });
  connect(BackupIncludeTree, &QTreeWidget::itemClicked, this, [this] { BackupIncludeTreeClick(); });
  connect(BackupExcludeTree, &QTreeWidget::itemSelectionChanged, this, [this] { BackupExcludeTreeChange(); });
  connect(BackupExcludeTree, &QTreeWidget::itemClicked, this, [this] { BackupExcludeTreeClick(); });
  connect(BackupIncludeAddButton, &QPushButton::clicked, this, [this] { BackupIncludeAddButtonClick(); });
  connect(BackupIncludeRemoveButton, &QPushButton::clicked, this, [this] { BackupIncludeRemoveButtonClick(); });
  connect(BackupIncludeClearButton, &QPushButton::clicked, this, [this] { BackupIncludeClearButtonClick(); });
  connect(BackupExcludeAddButton, &QPushButton::clicked, this, [this] { BackupExcludeAddButtonClick(); });
  connect(BackupExcludeRemoveButton, &QPushButton::clicked, this, [this] { BackupExcludeRemoveButtonClick(); });
  connect(BackupExcludeClearButton, &QPushButton::clicked, this, [this] { BackupExcludeClearButtonClick(); });

  // BackupWhere
  {
    QWidget* page = BackupNotebook->Page("BackupWhere");
    // The box starts unticked and is connected only after it is made, so no handler runs here. The
    // location and base-name edits start enabled to match.
    BackupToTapeCheck = MakeCheck(page, "BackupToTapeCheck", "Backup to Tape", 0, 0, 97, false);
    BackupLocationLabel = MakeLabel(page, "BackupLocationLabel",
                                    "Select a destination drive and optional directory for the backup:", 0, 28);
    BackupLocationEdit = MakeEdit(page, "BackupLocationEdit", 0, 42, 313, "A:\\");
    BackupLocationButton = MakeBrowse(page, "BackupLocationButton", 321, 42);
    BackupBaseNameLabel = MakeLabel(page, "BackupBaseNameLabel", "Select a base name for the backup set:", 0, 80);
    BackupBaseNameEdit = MakeEdit(page, "BackupBaseNameEdit", 0, 94, 193, "Backup");
    BackupWhereLabel = MakeWrappedLabel(
        page, "BackupWhereLabel",
        "All selected files will be backed up to the destination drive && directory and will be placed in a single "
        "file identified by the base name. An extension will be appended to the base name indicating the disk "
        "number in the backup set.",
        QRect(0, 136, 364, 39));
    // toggled fires for a change made by the program as well as by the user, so loading a file set
    // updates the dependent edits too.
    connect(BackupToTapeCheck, &QCheckBox::toggled, this, [this] { BackupToTapeCheckClick(); });
    connect(BackupLocationButton, &QPushButton::clicked, this, [this] { BackupLocationButtonClick(); });
  }

  // BackupHow
  {
    QWidget* page = BackupNotebook->Page("BackupHow");
    // The item order must stay in step with the engine's TBackupMode, because the item index is
    // passed as that value.
    BackupModeGroup = new TRadioGroup(page, "Backup Mode", {"Full", "Incremental", "Differential", "Files Dated <"});
    BackupModeGroup->setObjectName("BackupModeGroup");
    BackupModeGroup->setGeometry(0, 0, 177, 81);
    // Set before the group's Click is connected, so BackupModeGroupClick does not run here. The
    // date edit is therefore disabled explicitly just below.
    BackupModeGroup->SetItemIndex(0);
    BackupSpecialDateEdit = MakeEdit(page, "BackupSpecialDateEdit", 94, 56, 70, "");
    EnableEdit(BackupSpecialDateEdit, false);
    BackupCompressionGroup = new TRadioGroup(page, "Compression", {"None", "Quick", "Max"});
    BackupCompressionGroup->setObjectName("BackupCompressionGroup");
    BackupCompressionGroup->setGeometry(0, 83, 177, 58);
    // Compression starts on Quick, item 1; the order follows TCompressData.
    BackupCompressionGroup->SetItemIndex(1);
    BackupOptionsGroup = new QGroupBox("Backup Options", page);
    BackupOptionsGroup->setObjectName("BackupOptionsGroup");
    // The group ends at 369, the page's right edge. Its boxes start at 8 and are 164 wide, within
    // the 165 of room that MakeCheck allows.
    BackupOptionsGroup->setGeometry(192, 0, 177, 193);
    QGroupBox* g = BackupOptionsGroup;
    BackupOpenFilesCheck = MakeCheck(g, "BackupOpenFilesCheck", "Backup Open Files", 8, 16, 164, true);
    BackupSkipLocksCheck = MakeCheck(g, "BackupSkipLocksCheck", "Skip Locked Files", 8, 36, 164, false);
    BackupHiddenFilesCheck = MakeCheck(g, "BackupHiddenFilesCheck", "Backup Hidden && System Files", 8, 55, 164, true);
    BackupEraseTargetCheck = MakeCheck(g, "BackupEraseTargetCheck", "Erase Target Directory", 8, 75, 164, true);
    BackupUseEncryptionCheck = MakeCheck(g, "BackupUseEncryptionCheck", "Use Encryption", 8, 95, 164, false);
    BackupVerifyCheck = MakeCheck(g, "BackupVerifyCheck", "Verify During Backup", 8, 115, 164, false);
    BackupCreateLogCheck = MakeCheck(g, "BackupCreateLogCheck", "Create log file", 8, 134, 164, false);
    BackupKeepArchiveFlagsCheck = MakeCheck(g, "BackupKeepArchiveFlagsCheck", "Keep Archive Flags", 8, 154, 164, false);
    BackupPasswordLabel = MakeLabel(page, "BackupPasswordLabel", "Encryption Password:", 0, 145);
    BackupPasswordEdit = MakeEdit(page, "BackupPasswordEdit", 0, 160, 121, "");
    BackupPasswordEdit->setEchoMode(QLineEdit::Password);
    BackupPasswordEdit->setStyle(stars);
    // The password edit starts disabled to match the unticked encryption box, whose handler runs
    // only on a later toggle.
    EnableEdit(BackupPasswordEdit, false);
    BackupCommentLabel = MakeLabel(page, "BackupCommentLabel", "Comment:", 0, 186);
    BackupCommentEdit = MakeEdit(page, "BackupCommentEdit", 0, 200, 369, "Backup");
    // Comments longer than 255 characters cannot be typed.
    BackupCommentEdit->setMaxLength(255);
    // The date edit stands beside the fourth item, over the group.
    BackupSpecialDateEdit->raise();
    connect(BackupModeGroup, &TRadioGroup::Click, this, [this] { BackupModeGroupClick(); });
    connect(BackupUseEncryptionCheck, &QCheckBox::toggled, this, [this] { BackupUseEncryptionCheckClick(); });
  }

  // RestoreFrom and VerifyWhat: a set on disk or tape, and its password.
  {
    QWidget* page = RestoreNotebook->Page("RestoreFrom");
    RestoreFromTapeCheck = MakeCheck(page, "RestoreFromTapeCheck", "Restore From Tape", 0, 0, 113, false);
    RestoreSetLabel = MakeLabel(page, "RestoreSetLabel", "Select backup set to restore from:", 0, 26);
    RestoreSetEdit = MakeEdit(page, "RestoreSetEdit", 0, 40, 313, "");
    RestoreSetButton = MakeBrowse(page, "RestoreSetButton", 321, 40);
    // The wrapped note is 26 high unless the font needs more lines.
    RestoreFromLabel = MakeWrappedLabel(page, "RestoreFromLabel", kSetOnFirstDisk, QRect(0, 62, 352, 26));
    RestorePasswordLabel = MakeLabel(page, "RestorePasswordLabel", "Encryption Password:", 0, 97);
    RestorePasswordEdit = MakeEdit(page, "RestorePasswordEdit", 0, 112, 121, "");
    RestorePasswordEdit->setEchoMode(QLineEdit::Password);
    RestorePasswordEdit->setStyle(stars);
    connect(RestoreFromTapeCheck, &QCheckBox::toggled, this, [this] { RestoreFromTapeCheckClick(); });
    connect(RestoreSetButton, &QPushButton::clicked, this, [this] { RestoreSetButtonClick(); });
  }
  {
    QWidget* page = VerifyNotebook->Page("VerifyWhat");
    VerifyTapeCheck = MakeCheck(page, "VerifyTapeCheck", "Verify Tape", 0, 0, 81, false);
    VerifySetLabel = MakeLabel(page, "VerifySetLabel", "Select backup set to verify:", 0, 26);
    VerifySetEdit = MakeEdit(page, "VerifySetEdit", 0, 40, 313, "");
    VerifySetButton = MakeBrowse(page, "VerifySetButton", 321, 40);
    VerifyWhatLabel = MakeWrappedLabel(page, "VerifyWhatLabel", kSetOnFirstDisk, QRect(0, 62, 352, 26));
    VerifyPasswordLabel = MakeLabel(page, "VerifyPasswordLabel", "Encryption Password:", 0, 97);
    VerifyPasswordEdit = MakeEdit(page, "VerifyPasswordEdit", 0, 112, 121, "");
    VerifyPasswordEdit->setEchoMode(QLineEdit::Password);
    VerifyPasswordEdit->setStyle(stars);
    connect(VerifyTapeCheck, &QCheckBox::toggled, this, [this] { VerifyTapeCheckClick(); });
    connect(VerifySetButton, &QPushButton::clicked, this, [this] { VerifySetButtonClick(); });
  }

  // RestoreWhat and VerifyHow: what the catalogue read found.
  {
    QWidget* page = RestoreNotebook->Page("RestoreWhat");
    RestoreCommentLabel = MakeLabel(page, "RestoreCommentLabel", "Comment:", 0, 0);
    // The date label starts 8 pixels right of the Comment label and ends at 369. With a Comment
    // label 50 wide, it runs from 58 and is 311 wide.
    RestoreDateLabel = new QLabel(page);
    RestoreDateLabel->setObjectName("RestoreDateLabel");
    RestoreDateLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    RestoreDateLabel->setGeometry(RestoreCommentLabel->width() + 8, 0, 369 - RestoreCommentLabel->width() - 8,
                                  RestoreCommentLabel->height());
    RestoreCommentEdit = MakeEdit(page, "RestoreCommentEdit", 0, 15, 369, "");
    // The comment is shown read-only in the disabled colour: it comes from the catalogue, not from
    // the user.
    RestoreCommentEdit->setReadOnly(true);
    SetEditColour(RestoreCommentEdit, false);
    RestoreContentsLabel = MakeLabel(page, "RestoreContentsLabel", "Contents:", 0, 40);
    // The only decorated tree on the pages, since the restore contents are nested by drive and
    // folder.
    RestoreTree = MakeTree(page, "RestoreTree", QRect(0, 54, 369, 167), true);
  }
  {
    QWidget* page = VerifyNotebook->Page("VerifyHow");
    VerifyCommentLabel = MakeLabel(page, "VerifyCommentLabel", "Comment:", 0, 0);
    VerifyDateLabel = new QLabel(page);
    VerifyDateLabel->setObjectName("VerifyDateLabel");
    VerifyDateLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    VerifyDateLabel->setGeometry(VerifyCommentLabel->width() + 8, 0, 369 - VerifyCommentLabel->width() - 8,
                                 VerifyCommentLabel->height());
    VerifyCommentEdit = MakeEdit(page, "VerifyCommentEdit", 0, 15, 369, "");
    VerifyCommentEdit->setReadOnly(true);
    SetEditColour(VerifyCommentEdit, false);
    VerifyOptionsGroup = new QGroupBox("Verify Options", page);
    VerifyOptionsGroup->setObjectName("VerifyOptionsGroup");
    // Inside this 121-wide group, the box at left 8 has 109 pixels of room, more than its given
    // 97.
    VerifyOptionsGroup->setGeometry(0, 64, 121, 49);
    VerifyCreateLogCheck = MakeCheck(VerifyOptionsGroup, "VerifyCreateLogCheck", "Create Log File", 8, 18, 97, false);
  }

  // RestoreHow
  {
    QWidget* page = RestoreNotebook->Page("RestoreHow");
    // The item order must stay in step with the engine's TRestoreMode, because the item index is
    // passed as that value.
    RestoreModeGroup = new TRadioGroup(page, "Restore Mode", {"All", "Newer Only", "Newer and New"});
    RestoreModeGroup->setObjectName("RestoreModeGroup");
    RestoreModeGroup->setGeometry(0, 0, 177, 121);
    RestoreModeGroup->SetItemIndex(0);
    RestoreOptionsGroup = new QGroupBox("Restore Options", page);
    RestoreOptionsGroup->setObjectName("RestoreOptionsGroup");
    RestoreOptionsGroup->setGeometry(192, 0, 177, 121);
    QGroupBox* g = RestoreOptionsGroup;
    // Starts unticked, so the restore location edit and its button start enabled.
    RestoreToOriginalCheck = MakeCheck(g, "RestoreToOriginalCheck", "Restore to Original Location", 8, 20, 164, false);
    RestoreAttributesCheck = MakeCheck(g, "RestoreAttributesCheck", "Restore Attributes", 8, 43, 164, true);
    RestoreSkipLocksCheck = MakeCheck(g, "RestoreSkipLocksCheck", "Skip Locked Files", 8, 67, 164, false);
    RestoreCreateLogCheck = MakeCheck(g, "RestoreCreateLogCheck", "Create Log File", 8, 90, 164, false);
    RestoreLocationLabel = MakeLabel(page, "RestoreLocationLabel", "Select location to restore to:", 0, 186);
    RestoreLocationEdit = MakeEdit(page, "RestoreLocationEdit", 0, 200, 313, "");
    RestoreLocationButton = MakeBrowse(page, "RestoreLocationButton", 321, 200);
    connect(RestoreToOriginalCheck, &QCheckBox::toggled, this, [this] { RestoreToOriginalCheckClick(); });
    connect(RestoreLocationButton, &QPushButton::clicked, this, [this] { RestoreLocationButtonClick(); });
  }
}

// ---- Handlers ----

void TMainForm::BackupIncludeTreeChange() { RefreshWizard(); }
void TMainForm::BackupIncludeTreeClick() { RefreshWizard(); }
void TMainForm::BackupExcludeTreeChange() { RefreshWizard(); }
void TMainForm::BackupExcludeTreeClick() { RefreshWizard(); }

// Backing up to tape needs neither location nor base name. ValidatePage checks those edits only
// while they are enabled, so ticking this box also skips their checks.
void TMainForm::BackupToTapeCheckClick() {
  bool disk = !BackupToTapeCheck->isChecked();
  EnableEdit(BackupLocationEdit, disk);
  Enable(BackupLocationButton, disk);
  EnableEdit(BackupBaseNameEdit, disk);
}

void TMainForm::BackupUseEncryptionCheckClick() { EnableEdit(BackupPasswordEdit, BackupUseEncryptionCheck->isChecked()); }

// A set on tape needs no file name. ValidatePage then skips the set checks but still reads the
// catalogue.
void TMainForm::RestoreFromTapeCheckClick() {
  bool disk = !RestoreFromTapeCheck->isChecked();
  EnableEdit(RestoreSetEdit, disk);
  Enable(RestoreSetButton, disk);
}

// Restoring to the original location needs no target, so the location edit and its button are
// disabled. RestoreHow then skips the location checks.
void TMainForm::RestoreToOriginalCheckClick() {
  bool elsewhere = !RestoreToOriginalCheck->isChecked();
  EnableEdit(RestoreLocationEdit, elsewhere);
  Enable(RestoreLocationButton, elsewhere);
}

void TMainForm::VerifyTapeCheckClick() {
  bool disk = !VerifyTapeCheck->isChecked();
  EnableEdit(VerifySetEdit, disk);
  Enable(VerifySetButton, disk);
}

// Item 3 is "Files Dated <", the only mode that uses the date edit.
void TMainForm::BackupModeGroupClick() {
  if (BackupModeGroup->ItemIndex() == 3) {
    EnableEdit(BackupSpecialDateEdit, true);
    // Only while the edit can be seen: a file set loaded with another page in front, or at
    // start-up, leaves the focus where it is.
    if (BackupSpecialDateEdit->isVisible()) BackupSpecialDateEdit->setFocus();
  } else {
    EnableEdit(BackupSpecialDateEdit, false);
    // Cleared when another mode is chosen, so no date remains once its mode is left.
    BackupSpecialDateEdit->clear();
  }
}

namespace {

// The edit's text is the dialog's starting point. An empty answer leaves the edit and the wizard
// as they were.
void Browse(TMainForm* form, TSelectMode mode, QLineEdit* edit) {
  std::string chosen = SelectPath(mode, FromQ(edit->text()));
  if (chosen.empty()) return;
  edit->setText(ToQ(chosen));
  form->RefreshWizard();
}

}  // namespace

// SEL_BackupDestination for where a backup goes, SEL_BackupSet for a set to read,
// SEL_RestoreDestination for where files come back to.
void TMainForm::BackupLocationButtonClick() { Browse(this, SEL_BackupDestination, BackupLocationEdit); }
void TMainForm::RestoreSetButtonClick() { Browse(this, SEL_BackupSet, RestoreSetEdit); }
void TMainForm::RestoreLocationButtonClick() { Browse(this, SEL_RestoreDestination, RestoreLocationEdit); }
void TMainForm::VerifySetButtonClick() { Browse(this, SEL_BackupSet, VerifySetEdit); }

// ---- The page checks ----

void TMainForm::ValidatePage(const QString& pageName) {
  if (pageName == "BackupInclude") {
    // Only the include list must have an entry; the exclude list may stay empty.
    if (BackupIncludeTree->topLevelItemCount() == 0)
      Report(BackupIncludeAddButton, "You must select at least 1 file before continuing");
  } else if (pageName == "BackupWhere") {
    // Both edits are trimmed before the enabled checks, so even a disabled edit gets its text
    // written back.
    std::string location = Trimmed(BackupLocationEdit);
    std::string baseName = Trimmed(BackupBaseNameEdit);
    // The empty check comes first, so CheckTargetDirectory never receives an empty location. When
    // it fails, it has already shown its own box, hence Stop.
    if (BackupLocationEdit->isEnabled()) {
      if (location.empty()) Report(BackupLocationEdit, "Backup location required");
      if (!CheckTargetDirectory(location)) Stop(BackupLocationEdit);
    }
    if (BackupBaseNameEdit->isEnabled()) {
      if (baseName.empty()) Report(BackupBaseNameEdit, "Base Name required");
      if (!IsValidBaseName(baseName)) Report(BackupBaseNameEdit, "Base Name contains invalid charecters");
    }
  } else if (pageName == "BackupHow") {
    // A password of only spaces trims to empty and counts as missing. Leading and trailing spaces
    // are also removed from a password that is kept.
    std::string password = Trimmed(BackupPasswordEdit);
    if (BackupPasswordEdit->isEnabled() && password.empty())
      Report(BackupPasswordEdit, "Password required when using encryption");
    // Only whether the text parses as a date matters; the parsed date is not kept. Only
    // EConvertError is caught.
    if (BackupModeGroup->ItemIndex() == 3) {
      bool valid = true;
      try {
        StrToDate(FromQ(BackupSpecialDateEdit->text()));
      } catch (const EConvertError&) {
        valid = false;
      }
      if (!valid) Report(BackupSpecialDateEdit, "Invalid date");
    }
  } else if (pageName == "RestoreFrom" || pageName == "VerifyWhat") {
    // RestoreFrom and VerifyWhat share the same checks, each on its own set edit.
    QLineEdit* setEdit = pageName == "RestoreFrom" ? RestoreSetEdit : VerifySetEdit;
    std::string set = Trimmed(setEdit);
    if (setEdit->isEnabled()) {
      if (set.empty()) Report(setEdit, "Backup set required");
      // "Backup.001" passes. "Backup.zip" stops here with the focus in the edit.
      if (!HasSetExtension(set)) Report(setEdit, "Backup set requires a .001 extension");
    }
    // Also for a set on tape.
    ReadSetCatalog();
  } else if (pageName == "RestoreWhat") {
    // A selection that does not exist, before FormCreate or after FormClose, counts as empty.
    if (!RestoreSelection || RestoreSelection->Count() == 0)
      Report(RestoreTree, "You must select at least 1 file before continuing");
  } else if (pageName == "RestoreHow") {
    // The password edit is only trimmed here; its text is not checked.
    Trimmed(RestorePasswordEdit);
    std::string location = Trimmed(RestoreLocationEdit);
    if (RestoreLocationEdit->isEnabled()) {
      // As on BackupWhere, the empty check runs first. A failed CheckTargetDirectory has already
      // shown its own box.
      if (location.empty()) Report(RestoreLocationEdit, "Restore to location required.");
      if (!CheckTargetDirectory(location)) Stop(RestoreLocationEdit);
    }
  }
  // BackupExclude and VerifyHow have no checks.
}
