/*
 * Checks the wizard's pages one by one: where each control sits and what it starts with, the tab
 * order, how radio groups take the focus, the checks Next runs before leaving a page, and how
 * check boxes, radio groups, browse buttons and lists switch other controls. init builds a fresh
 * form on temporary drives with a ScriptedApp that records each message box in asked and takes
 * replies from answers, and it resets FormatSettings to the default, keeping the previous settings
 * in saved_ for cleanup to put back. Tests drive the form through its buttons, ValidatePage and
 * RefreshWizard, and read the results from widget state, the focus and the recorded boxes.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "drives.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "platform/files.h"
#include "support.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Selection.h"
#include "wizard/Version.h"

namespace {

// The Base colour an enabled edit is expected to show.
QColor WindowColour() { return QApplication::palette().color(QPalette::Active, QPalette::Base); }
// The face colour a disabled or read-only edit is expected to show as its Base.
QColor FaceColour() { return QApplication::palette().color(QPalette::Active, QPalette::Button); }
// The edit's own Base colour, which the form sets to one of the two above.
QColor EditColour(const QLineEdit* edit) { return edit->palette().color(QPalette::Base); }

// A page check that refuses: how to get there, the text as the standard error box shows it,
// and the control that gets the focus.
struct Refusal {
  // Names the case in failure messages.
  const char* name;
  // Index of the tab in MainPage.
  int tab;
  // Page index within that tab's notebook.
  int page;
  // Runs after the page is in front and before Next is pressed.
  std::function<void(TMainForm&)> setUp;
  const char* shown;
  // A function rather than a pointer, because the form is rebuilt for each case.
  std::function<QWidget*(TMainForm&)> focus;
};

}  // namespace

class PagesTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    LoadVersionTable();
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    drives_ = std::make_unique<TempDrives>();
    app_ = std::make_unique<ScriptedApp>();
    // Kept before the default replaces it, so a test that changes the date format cannot leak into
    // later ones.
    saved_ = FormatSettings;
    FormatSettings = TFormatSettings();  // M/d/yyyy
    form_ = std::make_unique<TMainForm>();
    form_->show();
    // Exposed and then active, so focus and key checks see the form as the active window.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  }
  // The form goes first, then FormatSettings is put back before the scripted app, the drives and
  // the configuration are dropped.
  void cleanup() {
    form_.reset();
    FormatSettings = saved_;
    app_.reset();
    drives_.reset();
    home_.reset();
    config_.reset();
  }

  // Rectangles are relative to the page named in each entry and must match exactly; the page is
  // checked through the parent's object name.
  void pagesHoldTheirControlsWithDefaults() {
    TMainForm& f = *form_;
    struct Place {
      QWidget* control;
      const char* name;
      const char* page;
      QRect rect;
    };
    const Place places[] = {
        {f.BackupIncludeAddButton, "BackupIncludeAddButton", "BackupInclude", {56, 196, 80, 25}},
        {f.BackupIncludeRemoveButton, "BackupIncludeRemoveButton", "BackupInclude", {144, 196, 80, 25}},
        {f.BackupIncludeClearButton, "BackupIncludeClearButton", "BackupInclude", {232, 196, 80, 25}},
        {f.BackupExcludeClearButton, "BackupExcludeClearButton", "BackupExclude", {232, 196, 80, 25}},
        {f.BackupLocationEdit, "BackupLocationEdit", "BackupWhere", {0, 42, 313, 21}},
        {f.BackupLocationButton, "BackupLocationButton", "BackupWhere", {321, 42, 48, 21}},
        {f.BackupBaseNameEdit, "BackupBaseNameEdit", "BackupWhere", {0, 94, 193, 21}},
        {f.BackupModeGroup, "BackupModeGroup", "BackupHow", {0, 0, 177, 81}},
        {f.BackupSpecialDateEdit, "BackupSpecialDateEdit", "BackupHow", {94, 56, 70, 21}},
        {f.BackupCompressionGroup, "BackupCompressionGroup", "BackupHow", {0, 83, 177, 58}},
        {f.BackupOptionsGroup, "BackupOptionsGroup", "BackupHow", {192, 0, 177, 193}},
        {f.BackupPasswordEdit, "BackupPasswordEdit", "BackupHow", {0, 160, 121, 21}},
        {f.BackupCommentEdit, "BackupCommentEdit", "BackupHow", {0, 200, 369, 21}},
        {f.RestoreSetEdit, "RestoreSetEdit", "RestoreFrom", {0, 40, 313, 21}},
        {f.RestoreSetButton, "RestoreSetButton", "RestoreFrom", {321, 40, 48, 21}},
        {f.RestorePasswordEdit, "RestorePasswordEdit", "RestoreFrom", {0, 112, 121, 21}},
        {f.RestoreCommentEdit, "RestoreCommentEdit", "RestoreWhat", {0, 15, 369, 21}},
        {f.RestoreTree, "RestoreTree", "RestoreWhat", {0, 54, 369, 167}},
        {f.RestoreModeGroup, "RestoreModeGroup", "RestoreHow", {0, 0, 177, 121}},
        {f.RestoreOptionsGroup, "RestoreOptionsGroup", "RestoreHow", {192, 0, 177, 121}},
        {f.RestoreLocationEdit, "RestoreLocationEdit", "RestoreHow", {0, 200, 313, 21}},
        {f.RestoreLocationButton, "RestoreLocationButton", "RestoreHow", {321, 200, 48, 21}},
        {f.VerifySetEdit, "VerifySetEdit", "VerifyWhat", {0, 40, 313, 21}},
        {f.VerifyPasswordEdit, "VerifyPasswordEdit", "VerifyWhat", {0, 112, 121, 21}},
        {f.VerifyCommentEdit, "VerifyCommentEdit", "VerifyHow", {0, 15, 369, 21}},
        {f.VerifyOptionsGroup, "VerifyOptionsGroup", "VerifyHow", {0, 64, 121, 49}},
    };
    for (const Place& p : places) {
      QCOMPARE(p.control->objectName(), QString(p.name));
      QCOMPARE(p.control->parentWidget()->objectName(), QString(p.page));
      QCOMPARE(p.control->geometry(), p.rect);
    }
    // Check boxes: place, caption, default; a box is at least as wide as its given width and
    // wide enough for its caption.
    struct Box {
      QCheckBox* box;
      const char* parent;
      QPoint at;
      int width;
      const char* caption;
      bool ticked;
    };
    const Box boxes[] = {
        {f.BackupToTapeCheck, "BackupWhere", {0, 0}, 97, "Backup to Tape", false},
        {f.BackupOpenFilesCheck, "BackupOptionsGroup", {8, 16}, 164, "Backup Open Files", true},
        {f.BackupSkipLocksCheck, "BackupOptionsGroup", {8, 36}, 164, "Skip Locked Files", false},
        {f.BackupHiddenFilesCheck, "BackupOptionsGroup", {8, 55}, 164, "Backup Hidden && System Files", true},
        {f.BackupEraseTargetCheck, "BackupOptionsGroup", {8, 75}, 164, "Erase Target Directory", true},
        {f.BackupUseEncryptionCheck, "BackupOptionsGroup", {8, 95}, 164, "Use Encryption", false},
        {f.BackupVerifyCheck, "BackupOptionsGroup", {8, 115}, 164, "Verify During Backup", false},
        {f.BackupCreateLogCheck, "BackupOptionsGroup", {8, 134}, 164, "Create log file", false},
        {f.BackupKeepArchiveFlagsCheck, "BackupOptionsGroup", {8, 154}, 164, "Keep Archive Flags", false},
        {f.RestoreFromTapeCheck, "RestoreFrom", {0, 0}, 113, "Restore From Tape", false},
        {f.RestoreToOriginalCheck, "RestoreOptionsGroup", {8, 20}, 164, "Restore to Original Location", false},
        {f.RestoreAttributesCheck, "RestoreOptionsGroup", {8, 43}, 164, "Restore Attributes", true},
        {f.RestoreSkipLocksCheck, "RestoreOptionsGroup", {8, 67}, 164, "Skip Locked Files", false},
        {f.RestoreCreateLogCheck, "RestoreOptionsGroup", {8, 90}, 164, "Create Log File", false},
        {f.VerifyTapeCheck, "VerifyWhat", {0, 0}, 81, "Verify Tape", false},
        {f.VerifyCreateLogCheck, "VerifyOptionsGroup", {8, 18}, 97, "Create Log File", false},
    };
    for (const Box& b : boxes) {
      QCOMPARE(b.box->parentWidget()->objectName(), QString(b.parent));
      QCOMPARE(b.box->pos(), b.at);
      // Every box is 17 pixels tall; only the width may grow past the given one.
      QCOMPARE(b.box->height(), 17);
      QStyle* style = b.box->style();
      // Width a caption needs: the indicator, the spacing to the label and the text's advance,
      // with "&&" measured as one "&"; e.g. "Backup Hidden && System Files" is measured as "Backup
      // Hidden & System Files".
      int captionWidth = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b.box) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b.box) +
                         b.box->fontMetrics().horizontalAdvance(QString(b.caption).replace("&&", "&"));
      QVERIFY2(b.box->width() >= b.width && b.box->width() >= captionWidth, b.caption);
      // Within its group, or within the page's 369 pixels.
      bool inGroup = qobject_cast<QGroupBox*>(b.box->parentWidget()) != nullptr;
      // right() is the last pixel column, so the strict less-than keeps the box within the width.
      QVERIFY2(b.box->geometry().right() < (inGroup ? b.box->parentWidget()->width() : 369), b.caption);
      QCOMPARE(b.box->text(), QString(b.caption));
      QCOMPARE(b.box->isChecked(), b.ticked);
    }
    // Edits: text, colour, enabled.
    struct Edit {
      QLineEdit* edit;
      const char* text;
      // true: the edit shows the window colour; false: the face colour.
      bool window;
    };
    // The special date and the backup password start disabled, and the two comment edits are
    // read-only, so all four are expected in the face colour.
    const Edit edits[] = {{f.BackupLocationEdit, "A:\\", true},   {f.BackupBaseNameEdit, "Backup", true},
                          {f.BackupSpecialDateEdit, "", false},  {f.BackupPasswordEdit, "", false},
                          {f.BackupCommentEdit, "Backup", true}, {f.RestoreSetEdit, "", true},
                          {f.RestorePasswordEdit, "", true},     {f.RestoreCommentEdit, "", false},
                          {f.RestoreLocationEdit, "", true},     {f.VerifySetEdit, "", true},
                          {f.VerifyPasswordEdit, "", true},      {f.VerifyCommentEdit, "", false}};
    for (const Edit& e : edits) {
      QCOMPARE(e.edit->text(), QString(e.text));
      QCOMPARE(EditColour(e.edit), e.window ? WindowColour() : FaceColour());
    }
    QVERIFY(!f.BackupSpecialDateEdit->isEnabled());
    QVERIFY(!f.BackupPasswordEdit->isEnabled());
    QVERIFY(f.RestoreCommentEdit->isReadOnly() && f.VerifyCommentEdit->isReadOnly());
    // The backup comment takes at most 255 characters.
    QCOMPARE(f.BackupCommentEdit->maxLength(), 255);
    for (QLineEdit* e : {f.BackupPasswordEdit, f.RestorePasswordEdit, f.VerifyPasswordEdit})
      QCOMPARE(e->echoMode(), QLineEdit::Password);
    // Stars, whatever the style would show.
    QCOMPARE(f.RestorePasswordEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, f.RestorePasswordEdit),
             int('*'));
    // Groups.
    auto items = [](TRadioGroup* g) {
      QStringList out;
      for (int i = 0; i < g->Count(); ++i) out << g->Button(i)->text();
      return out;
    };
    QCOMPARE(f.BackupModeGroup->title(), QString("Backup Mode"));
    QCOMPARE(items(f.BackupModeGroup), QStringList({"Full", "Incremental", "Differential", "Files Dated <"}));
    // Full is chosen at the start; Quick for compression; All for restore.
    QCOMPARE(f.BackupModeGroup->ItemIndex(), 0);
    QCOMPARE(items(f.BackupCompressionGroup), QStringList({"None", "Quick", "Max"}));
    QCOMPARE(f.BackupCompressionGroup->ItemIndex(), 1);
    QCOMPARE(items(f.RestoreModeGroup), QStringList({"All", "Newer Only", "Newer and New"}));
    QCOMPARE(f.RestoreModeGroup->ItemIndex(), 0);
    QCOMPARE(f.BackupOptionsGroup->title(), QString("Backup Options"));
    QCOMPARE(f.RestoreOptionsGroup->title(), QString("Restore Options"));
    QCOMPARE(f.VerifyOptionsGroup->title(), QString("Verify Options"));
    // Labels: the doubled ampersand shows as one; the wrapped ones hold their whole text.
    QCOMPARE(f.BackupIncludeLabel->text(), QString("File to Include in Backup:"));
    QCOMPARE(f.BackupExcludeLabel->text(), QString("Files to Exclude from Backup:"));
    QVERIFY(f.BackupWhereLabel->text().contains("destination drive & directory"));
    // Restore and verify open with the same explanatory text.
    QCOMPARE(f.RestoreFromLabel->text(), f.VerifyWhatLabel->text());
    for (QLabel* l : {f.BackupWhereLabel, f.RestoreFromLabel, f.VerifyWhatLabel})
      QVERIFY(l->height() >= l->heightForWidth(l->width()));
    // Right edge at 368, the last column of the 369-pixel page, with right alignment so the date
    // ends there.
    QCOMPARE(f.RestoreDateLabel->geometry().right(), 368);
    QVERIFY(f.RestoreDateLabel->alignment() & Qt::AlignRight);
    QCOMPARE(f.VerifyDateLabel->geometry().right(), 368);
    // Lists and the restore tree.
    for (QTreeWidget* t : {f.BackupIncludeTree, f.BackupExcludeTree}) {
      QCOMPARE(t->topLevelItemCount(), 0);
      QVERIFY(!t->rootIsDecorated());
      // Both lists sit just under their label, full page width and 172 pixels tall.
      QCOMPARE(t->geometry(), QRect(0, f.BackupIncludeLabel->height(), 369, 172));
    }
    QVERIFY(f.RestoreTree->rootIsDecorated());
    QVERIFY(f.RestoreSelection->Sorted());
  }

  // Every box in a group stays clear of the group's frame and shows its whole caption.
  void checkBoxesFitTheirGroups() {
    // findChildren is recursive, so every group on every page is covered.
    const QList<QGroupBox*> groups = form_->findChildren<QGroupBox*>();
    QVERIFY(!groups.isEmpty());
    for (QGroupBox* group : groups)
      for (QCheckBox* box : group->findChildren<QCheckBox*>()) {
        // Three pixels are kept clear of the group's right frame.
        QVERIFY2(box->geometry().right() < group->width() - 3, qPrintable(box->objectName()));
        // The caption as shown: "&&" shows as one ampersand, a single one marks the access key.
        QString shown = box->text().replace("&&", QChar(1)).remove('&').replace(QChar(1), '&');
        QStyle* style = box->style();
        int text = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                   style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                   box->fontMetrics().horizontalAdvance(shown);
        QVERIFY2(text <= box->width(), qPrintable(box->objectName()));
      }
  }

  // From each page's first control, steps along nextInFocusChain, skipping widgets without
  // TabFocus and widgets on other pages, and expects to meet the listed controls in order.
  void tabOrderFollowsEachPage() {
    TMainForm& f = *form_;
    struct Page {
      QWidget* page;
      std::vector<QWidget*> order;
    };
    const Page pages[] = {
        {f.BackupNotebook->Page("BackupInclude"),
         {f.BackupIncludeTree, f.BackupIncludeAddButton, f.BackupIncludeRemoveButton, f.BackupIncludeClearButton}},
        {f.BackupNotebook->Page("BackupWhere"),
         {f.BackupToTapeCheck, f.BackupLocationEdit, f.BackupLocationButton, f.BackupBaseNameEdit}},
        {f.RestoreNotebook->Page("RestoreFrom"),
         {f.RestoreFromTapeCheck, f.RestoreSetEdit, f.RestoreSetButton, f.RestorePasswordEdit}},
        {f.RestoreNotebook->Page("RestoreHow"),
         {f.RestoreToOriginalCheck, f.RestoreAttributesCheck, f.RestoreSkipLocksCheck, f.RestoreCreateLogCheck,
          f.RestoreLocationEdit, f.RestoreLocationButton}},
        {f.VerifyNotebook->Page("VerifyWhat"), {f.VerifyTapeCheck, f.VerifySetEdit, f.VerifySetButton, f.VerifyPasswordEdit}},
    };
    for (const Page& p : pages) {
      std::vector<QWidget*> seen;
      QWidget* w = p.order.front();
      for (size_t i = 0; i < p.order.size(); ++i) {
        seen.push_back(w);
        // The do-while steps at least once, so w always moves on from the control just recorded.
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !p.page->isAncestorOf(w));
      }
      QCOMPARE(seen, p.order);
    }
  }

  // A radio group is one stop in the tab order: Tab and Shift+Tab land on its chosen item (on
  // its first while none is chosen), the arrows move the choice within it.
  void tabIntoARadioGroupLandsOnTheChosenItem() {
    TMainForm& f = *form_;
    // Page 3 is BackupHow, which holds both radio groups.
    f.BackupNotebook->SetPageIndex(3);
    QWindow* window = f.windowHandle();
    TRadioGroup* mode = f.BackupModeGroup;
    TRadioGroup* compression = f.BackupCompressionGroup;
    // Puts the focus on from, sends the key to the window so that Qt routes it through its focus
    // handling, and returns where the focus ended.
    auto press = [&](QWidget* from, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
      from->setFocus();
      QTest::keyClick(window, key, modifiers);
      return QApplication::focusWidget();
    };
    // From the mode group's first item, Tab skips the other mode items and lands on the chosen
    // compression item, 1.
    QCOMPARE(press(mode->Button(0), Qt::Key_Tab), compression->Button(1));
    // Space on the focused item keeps the choice.
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(compression->ItemIndex(), 1);
    QCOMPARE(press(f.BackupOpenFilesCheck, Qt::Key_Backtab, Qt::ShiftModifier), compression->Button(1));
    QCOMPARE(press(compression->Button(1), Qt::Key_Tab), f.BackupOpenFilesCheck);
    // Backtab from the compression group lands on the mode group's chosen item, 0.
    QCOMPARE(press(compression->Button(1), Qt::Key_Backtab, Qt::ShiftModifier), mode->Button(0));
    // The arrows choose and focus the next item; Tab then comes back to that one.
    compression->Button(1)->setFocus();
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(compression->ItemIndex(), 2);
    QCOMPARE(QApplication::focusWidget(), compression->Button(2));
    QCOMPARE(press(mode->Button(0), Qt::Key_Tab), compression->Button(2));
    // A choice made by the program moves the stop too; with no choice it is the first item.
    compression->SetItemIndex(0);
    QCOMPARE(press(mode->Button(0), Qt::Key_Tab), compression->Button(0));
    // -1 leaves no item chosen; the stop falls back to item 0.
    compression->SetItemIndex(-1);
    QCOMPARE(press(mode->Button(0), Qt::Key_Tab), compression->Button(0));
    mode->SetItemIndex(2);
    // Backtab from compression reaches the mode group's newly chosen item, 2.
    QCOMPARE(press(compression->Button(0), Qt::Key_Backtab, Qt::ShiftModifier), mode->Button(2));
  }

  // For each case: put the tab and page in front, run setUp, press Next, then expect exactly one
  // error box with the given text, the same page still in front, and the focus on the control to
  // correct.
  void refusedPagesShowTheirTextAndFocusTheControl() {
    const Refusal refusals[] = {
        {"empty include list", 0, 0, [](TMainForm&) {}, "You must select at least 1 file before continuing.",
         [](TMainForm& f) -> QWidget* { return f.BackupIncludeAddButton; }},
        {"blank location", 0, 2, [](TMainForm& f) { f.BackupLocationEdit->setText("   "); }, "Backup location required.",
         [](TMainForm& f) -> QWidget* { return f.BackupLocationEdit; }},
        {"empty base name", 0, 2,
         [](TMainForm& f) {
           // A location that passes, so the base-name check is reached.
           f.BackupLocationEdit->setText("D:\\");
           f.BackupBaseNameEdit->setText(" \t");
         },
         "Base Name required.", [](TMainForm& f) -> QWidget* { return f.BackupBaseNameEdit; }},
        {"base name with a star", 0, 2,
         [](TMainForm& f) {
           f.BackupLocationEdit->setText("D:\\");
           f.BackupBaseNameEdit->setText("Back*up");
         },
         "Base Name contains invalid charecters.", [](TMainForm& f) -> QWidget* { return f.BackupBaseNameEdit; }},
        {"blank password", 0, 3, [](TMainForm& f) {
           // Encryption on, so a password is required; four spaces count as none.
           f.BackupUseEncryptionCheck->setChecked(true);
           f.BackupPasswordEdit->setText("    ");
         },
         "Password required when using encryption.", [](TMainForm& f) -> QWidget* { return f.BackupPasswordEdit; }},
        {"empty special date", 0, 3, [](TMainForm& f) { f.BackupModeGroup->SetItemIndex(3); }, "Invalid date.",
         [](TMainForm& f) -> QWidget* { return f.BackupSpecialDateEdit; }},
        {"no special date", 0, 3,
         [](TMainForm& f) {
           f.BackupModeGroup->SetItemIndex(3);
           // Month 13 and day 45 fail under the M/d/yyyy format set in init.
           f.BackupSpecialDateEdit->setText("13/45/2020");
         },
         "Invalid date.", [](TMainForm& f) -> QWidget* { return f.BackupSpecialDateEdit; }},
        {"empty restore set", 1, 0, [](TMainForm& f) { f.RestoreSetEdit->setText("  "); }, "Backup set required.",
         [](TMainForm& f) -> QWidget* { return f.RestoreSetEdit; }},
        {"second volume", 1, 0, [](TMainForm& f) { f.RestoreSetEdit->setText("D:\\SETS\\Backup.002"); },
         "Backup set requires a .001 extension.", [](TMainForm& f) -> QWidget* { return f.RestoreSetEdit; }},
        {"extension in the folder only", 1, 0, [](TMainForm& f) { f.RestoreSetEdit->setText("D:\\SET.001\\Backup"); },
         "Backup set requires a .001 extension.", [](TMainForm& f) -> QWidget* { return f.RestoreSetEdit; }},
        {"nothing ticked", 1, 1, [](TMainForm&) {}, "You must select at least 1 file before continuing.",
         [](TMainForm& f) -> QWidget* { return f.RestoreTree; }},
        {"empty restore location", 1, 2, [](TMainForm&) {}, "Restore to location required.",
         [](TMainForm& f) -> QWidget* { return f.RestoreLocationEdit; }},
        {"empty verify set", 2, 0, [](TMainForm&) {}, "Backup set required.",
         [](TMainForm& f) -> QWidget* { return f.VerifySetEdit; }},
        {"verify set without extension", 2, 0, [](TMainForm& f) { f.VerifySetEdit->setText("D:\\SETS\\Backup"); },
         "Backup set requires a .001 extension.", [](TMainForm& f) -> QWidget* { return f.VerifySetEdit; }},
    };
    for (const Refusal& r : refusals) {
      // A fresh form per case, so no earlier case's texts or page carry over; asked is cleared so
      // the count below sees only this case's box.
      form_.reset();
      app_->asked.clear();
      form_ = std::make_unique<TMainForm>();
      TMainForm& f = *form_;
      f.show();
      QApplication::setActiveWindow(&f);
      QVERIFY(QTest::qWaitForWindowActive(&f));
      f.MainPage->setCurrentIndex(r.tab);
      // The notebook of the tab just chosen.
      TNotebook* notebook = f.ActiveNotebook();
      notebook->SetPageIndex(r.page);
      // RefreshWizard brings the buttons in line with the page set directly.
      f.RefreshWizard();
      r.setUp(f);
      // Remembered, so the check below shows that Next did not leave it.
      QString page = notebook->ActivePage();
      f.NextButton->click();
      QVERIFY2(app_->asked.size() == 1, r.name);
      QCOMPARE(app_->asked[0].text, std::string(r.shown));
      QCOMPARE(app_->asked[0].caption, std::string("Vintrel Backup Wizard"));
      QCOMPARE(app_->asked[0].flags, MB_OK | MB_ICONERROR);
      QCOMPARE(notebook->ActivePage(), page);
      QWidget* expected = r.focus(f);
      QVERIFY2(QApplication::focusWidget() == expected, r.name);
    }
  }

  // Walks the backup tab forward from an include list filled directly; leaving BackupWhere trims
  // both edits, and BackupHow's own checks run through ValidatePage.
  void backupTabHappyPathTrimsAndAdvances() {
    TMainForm& f = *form_;
    new QTreeWidgetItem(f.BackupIncludeTree, QStringList("D:\\DATA\\*.* /S"));
    f.NextButton->click();
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupExclude"));
    f.NextButton->click();  // no checks
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupWhere"));
    // D:\DEST must exist, or leaving the page would ask about creating it.
    drives_->MakeFolder("d/DEST");
    f.BackupLocationEdit->setText("  D:\\DEST  ");
    f.BackupBaseNameEdit->setText(" Monday ");
    f.NextButton->click();
    QCOMPARE(f.BackupLocationEdit->text(), QString("D:\\DEST"));
    QCOMPARE(f.BackupBaseNameEdit->text(), QString("Monday"));
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupHow"));
    // On the last page Next carries the tab's start caption.
    QCOMPARE(f.NextButton->text(), QString("&Start Backup"));
    f.BackupUseEncryptionCheck->setChecked(true);
    f.BackupPasswordEdit->setText("  secret pass  ");
    f.BackupModeGroup->SetItemIndex(3);
    // A valid date under the M/d/yyyy format set in init.
    f.BackupSpecialDateEdit->setText("12/24/2020");
    // The last page's checks pass (Next would start the job from here).
    f.ValidatePage("BackupHow");
    QVERIFY(app_->asked.empty());
    // The password is trimmed once the checks pass.
    QCOMPARE(f.BackupPasswordEdit->text(), QString("secret pass"));
  }

  // The date is read with the format in FormatSettings at check time: 24.12.2020 passes under
  // dd.MM.yyyy, and month-first text then fails.
  void specialDateFollowsTheUsersShortDateFormat() {
    TMainForm& f = *form_;
    f.BackupNotebook->SetPageIndex(3);
    f.BackupModeGroup->SetItemIndex(3);
    FormatSettings.ShortDateFormat = "dd.MM.yyyy";
    FormatSettings.DateSeparator = '.';
    f.BackupSpecialDateEdit->setText("24.12.2020");
    f.ValidatePage("BackupHow");
    f.BackupSpecialDateEdit->setText("12/24/2020");
    // Called directly, ValidatePage reports its refusal by throwing Exception.
    QVERIFY_THROWS_EXCEPTION(Exception, f.ValidatePage("BackupHow"));
  }

  // A location that does not exist brings up a Yes/No question whose reply is taken from answers.
  void missingBackupLocationIsOfferedForCreation() {
    TMainForm& f = *form_;
    f.BackupNotebook->SetPageIndex(2);
    f.BackupLocationEdit->setText("D:\\NEW");
    // No: the page stays silently, with the focus in the location.
    app_->answers = {IDNO};
    f.NextButton->click();
    QCOMPARE(app_->asked.size(), size_t(1));
    QCOMPARE(app_->asked[0].text, std::string("Directory does not exist.\n\nD:\\NEW\n\nWould you like to create it ?"));
    QCOMPARE(app_->asked[0].caption, std::string("Vintrel Backup Wizard"));
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupWhere"));
    QCOMPARE(QApplication::focusWidget(), f.BackupLocationEdit);
    // Yes: created, and the page is left.
    app_->answers = {IDYES};
    f.NextButton->click();
    QVERIFY(DirectoryExists("D:\\NEW"));
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupHow"));
    // One question per Next press; the creation adds no further box.
    QCOMPARE(app_->asked.size(), size_t(2));
  }

  // With tape ticked, a blank location and a base name with ':' pass the page without a box.
  void tapeSkipsTheLocationChecks() {
    TMainForm& f = *form_;
    f.BackupNotebook->SetPageIndex(2);
    f.BackupToTapeCheck->setChecked(true);
    f.BackupLocationEdit->setText("  ");
    f.BackupBaseNameEdit->setText("a:b ");
    f.NextButton->click();
    QVERIFY(app_->asked.empty());
    // Trimmed even so.
    QCOMPARE(f.BackupBaseNameEdit->text(), QString("a:b"));
    QCOMPARE(f.BackupNotebook->ActivePage(), QString("BackupHow"));
  }

  // On tape, restore and verify skip the set checks: no recorded box may begin with "Backup set",
  // whatever else Next asks.
  void setOnTapeIsNotChecked() {
    TMainForm& f = *form_;
    for (int tab : {1, 2}) {
      app_->asked.clear();
      f.MainPage->setCurrentIndex(tab);
      QCheckBox* tape = tab == 1 ? f.RestoreFromTapeCheck : f.VerifyTapeCheck;
      QLineEdit* set = tab == 1 ? f.RestoreSetEdit : f.VerifySetEdit;
      tape->setChecked(true);
      set->setText(" x.002 ");
      f.NextButton->click();
      QCOMPARE(set->text(), QString("x.002"));
      // rfind from position 0 matches only at the start, so this is a prefix test.
      for (const AskedQuestion& q : app_->asked) QVERIFY(q.text.rfind("Backup set", 0) != 0);
    }
  }

  // The restore password and location are trimmed; with the original location ticked, a blank
  // location passes and is left empty.
  void restoreHowTrimsAndPassesWithOriginalLocation() {
    TMainForm& f = *form_;
    f.MainPage->setCurrentIndex(1);
    f.RestoreNotebook->SetPageIndex(2);
    f.RestorePasswordEdit->setText("  pw  ");
    f.RestoreLocationEdit->setText("   ");
    f.RestoreToOriginalCheck->setChecked(true);
    // The last page's checks pass (Next would start the job from here).
    f.ValidatePage("RestoreHow");
    QVERIFY(app_->asked.empty());
    QCOMPARE(f.RestorePasswordEdit->text(), QString("pw"));
    QCOMPARE(f.RestoreLocationEdit->text(), QString(""));
    // Without the box an existing location passes.
    f.RestoreToOriginalCheck->setChecked(false);
    // An existing root passes without a question.
    f.RestoreLocationEdit->setText("D:\\");
    f.ValidatePage("RestoreHow");
    QVERIFY(app_->asked.empty());
    // A missing one is offered; No stops silently.
    f.RestoreLocationEdit->setText("D:\\NOT");
    app_->answers = {IDNO};
    f.NextButton->click();
    QCOMPARE(app_->asked.size(), size_t(1));
    // IDNO keeps the page and puts the focus back in the location.
    QCOMPARE(QApplication::focusWidget(), f.RestoreLocationEdit);
    // The verify password is never trimmed.
    f.MainPage->setCurrentIndex(2);
    f.VerifyPasswordEdit->setText("  pw  ");
    f.NextButton->click();  // refused: no set
    // VerifyHow passes and leaves the verify password untouched.
    f.ValidatePage("VerifyHow");
    QCOMPARE(f.VerifyPasswordEdit->text(), QString("  pw  "));
  }

  // Each box is set ticked, unticked, ticked; its edits must follow in enabled state and colour,
  // the other controls in enabled state only.
  void checkBoxesEnableTheirControls() {
    TMainForm& f = *form_;
    struct Case {
      QCheckBox* box;
      // Whether the linked controls are on while the box is ticked; false where ticking disables
      // them.
      bool enabledWhenTicked;
      std::vector<QLineEdit*> edits;
      std::vector<QWidget*> others;
    };
    const Case cases[] = {
        {f.BackupToTapeCheck, false, {f.BackupLocationEdit, f.BackupBaseNameEdit}, {f.BackupLocationButton}},
        {f.BackupUseEncryptionCheck, true, {f.BackupPasswordEdit}, {}},
        {f.RestoreFromTapeCheck, false, {f.RestoreSetEdit}, {f.RestoreSetButton}},
        {f.RestoreToOriginalCheck, false, {f.RestoreLocationEdit}, {f.RestoreLocationButton}},
        {f.VerifyTapeCheck, false, {f.VerifySetEdit}, {f.VerifySetButton}},
    };
    for (const Case& c : cases) {
      for (bool ticked : {true, false, true}) {
        // Set by a program, as a file set does: the handler runs all the same.
        c.box->setChecked(ticked);
        // e.g. BackupToTapeCheck ticked with enabledWhenTicked false gives on false: location and
        // base name disabled and in the face colour.
        bool on = ticked == c.enabledWhenTicked;
        for (QLineEdit* e : c.edits) {
          QCOMPARE(e->isEnabled(), on);
          QCOMPARE(EditColour(e), on ? WindowColour() : FaceColour());
        }
        for (QWidget* w : c.others) QCOMPARE(w->isEnabled(), on);
      }
    }
    // Texts stay.
    QCOMPARE(f.BackupLocationEdit->text(), QString("A:\\"));
    // A click by the user does the same.
    f.BackupNotebook->SetPageIndex(2);
    // Clicks inside the indicator; the loop left the box ticked, so the click unticks it.
    QTest::mouseClick(f.BackupToTapeCheck, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!f.BackupToTapeCheck->isChecked());
    QVERIFY(f.BackupLocationEdit->isEnabled());
  }

  void backupModeEnablesTheDateEdit() {
    TMainForm& f = *form_;
    // With another page in front the edit is enabled but takes no focus.
    QWidget* before = QApplication::focusWidget();
    // Item 3 is the dated mode, which enables the date edit.
    f.BackupModeGroup->SetItemIndex(3);
    QVERIFY(f.BackupSpecialDateEdit->isEnabled());
    QCOMPARE(EditColour(f.BackupSpecialDateEdit), WindowColour());
    QCOMPARE(QApplication::focusWidget(), before);
    f.BackupSpecialDateEdit->setText("1/2/2003");
    // Another mode disables the edit and empties it.
    f.BackupModeGroup->SetItemIndex(1);
    QVERIFY(!f.BackupSpecialDateEdit->isEnabled());
    QCOMPARE(f.BackupSpecialDateEdit->text(), QString());
    QCOMPARE(EditColour(f.BackupSpecialDateEdit), FaceColour());
    // On BackupHow the user's choice gives it the focus.
    f.BackupNotebook->SetPageIndex(3);
    // A user's click on item 3 while BackupHow is in front moves the focus into the date edit.
    QTest::mouseClick(f.BackupModeGroup->Button(3), Qt::LeftButton, {}, QPoint(5, 7));
    QCOMPARE(f.BackupModeGroup->ItemIndex(), 3);
    QCOMPARE(QApplication::focusWidget(), f.BackupSpecialDateEdit);
  }

  // Each button opens a TSelectionForm with its own caption; Cancel leaves the edit as it was, OK
  // with a typed path replaces the text.
  void browseButtonsReplaceTheTextUnlessCancelled() {
    TMainForm& f = *form_;
    drives_->MakeFolder("d/TO");
    drives_->MakeFolder("d/SETS");
    drives_->MakeFile("d/SETS/Set.001");
    struct Case {
      int tab;
      int page;
      QPushButton* button;
      QLineEdit* edit;
      const char* caption;
      const char* pick;
    };
    const Case cases[] = {
        {0, 2, f.BackupLocationButton, f.BackupLocationEdit, "Select Backup Destination", "D:\\TO"},
        {1, 0, f.RestoreSetButton, f.RestoreSetEdit, "Select Backup Set", "D:\\SETS\\Set.001"},
        {1, 2, f.RestoreLocationButton, f.RestoreLocationEdit, "Select Restore Destination", "D:\\TO"},
        {2, 0, f.VerifySetButton, f.VerifySetEdit, "Select Backup Set", "D:\\SETS\\Set.001"},
    };
    for (const Case& c : cases) {
      f.MainPage->setCurrentIndex(c.tab);
      f.ActiveNotebook()->SetPageIndex(c.page);
      c.edit->setText("D:\\TO");
      QString caption;
      // Set up before the click, because the dialog has to be answered while it is open.
      WhenModal([&] {
        auto* d = qobject_cast<TSelectionForm*>(QApplication::activeModalWidget());
        if (!d) return;
        caption = d->windowTitle();
        d->CancelButton->click();
      });
      c.button->click();
      QCOMPARE(caption, QString(c.caption));
      QCOMPARE(c.edit->text(), QString("D:\\TO"));
      WhenModal([&] {
        auto* d = qobject_cast<TSelectionForm*>(QApplication::activeModalWidget());
        if (!d) return;
        d->SelectionEdit->setText(c.pick);
        d->OKButton->click();
        // If OK left the dialog open, Cancel closes it so the click returns.
        if (d->isVisible()) d->CancelButton->click();
      });
      c.button->click();
      QCOMPARE(c.edit->text(), QString(c.pick));
    }
    // Neither browsing nor cancelling raises a box.
    QVERIFY(app_->asked.empty());
  }

  // Both buttons start disabled; Clear follows whether the list has entries, Remove whether one is
  // selected.
  void listButtonsFollowTheList() {
    TMainForm& f = *form_;
    for (QTreeWidget* list : {f.BackupIncludeTree, f.BackupExcludeTree}) {
      QPushButton* remove = list == f.BackupIncludeTree ? f.BackupIncludeRemoveButton : f.BackupExcludeRemoveButton;
      QPushButton* clear = list == f.BackupIncludeTree ? f.BackupIncludeClearButton : f.BackupExcludeClearButton;
      QVERIFY(!remove->isEnabled());
      QVERIFY(!clear->isEnabled());
      auto* a = new QTreeWidgetItem(list, QStringList("C:\\A\\*.*"));
      new QTreeWidgetItem(list, QStringList("C:\\B\\*.*"));
      // RefreshWizard brings the buttons in line with items added directly.
      f.RefreshWizard();
      QVERIFY(!remove->isEnabled());
      QVERIFY(clear->isEnabled());
      // Selecting an entry runs the list's change handler.
      a->setSelected(true);
      QVERIFY(remove->isEnabled());
      a->setSelected(false);
      QVERIFY(!remove->isEnabled());
    }
  }

  // Leaving Restore on RestoreHow and coming back puts it on RestoreFrom, with its title and
  // Previous disabled.
  void switchingTabsStartsThemOver() {
    TMainForm& f = *form_;
    f.MainPage->setCurrentIndex(1);
    f.RestoreNotebook->SetPageIndex(2);
    f.RefreshWizard();
    f.MainPage->setCurrentIndex(2);
    f.MainPage->setCurrentIndex(1);
    QCOMPARE(f.RestoreNotebook->ActivePage(), QString("RestoreFrom"));
    QCOMPARE(f.RestoreTitleLabel->text(), QString("Restore from:"));
    QVERIFY(!f.PreviousButton->isEnabled());
  }

 private:
  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<TempDrives> drives_;
  std::unique_ptr<ScriptedApp> app_;
  std::unique_ptr<TMainForm> form_;
  // FormatSettings as it was before init, put back in cleanup.
  TFormatSettings saved_;
};

static RegisterTest<PagesTest> registerPages;
#include "pages_test.moc"
