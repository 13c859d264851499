#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "drive_support.h"
#include "engine/kestrum.h"
#include "engine/set_builder.h"
#include "platform/app.h"
#include "platform/app_scripted.h"
#include "support.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Main.h"
#include "wizard/Status.h"
#include "wizard/Version.h"

namespace {

// "text[children],text" for the nodes below parent, in order.
QString Dump(const QTreeWidgetItem* parent) {
  QStringList parts;
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* c = parent->child(i);
    parts << (c->childCount() ? c->text(0) + "[" + Dump(c) + "]" : c->text(0));
  }
  return parts.join(",");
}

QString Dump(QTreeWidget* tree) { return Dump(tree->invisibleRootItem()); }

// The node reached by following texts from the top level.
QTreeWidgetItem* Node(QTreeWidget* tree, const QStringList& texts) {
  QTreeWidgetItem* at = tree->invisibleRootItem();
  for (const QString& t : texts) {
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < at->childCount() && !next; ++i)
      if (at->child(i)->text(0) == t) next = at->child(i);
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

std::vector<std::string> Selection(const TMainForm& form) { return form.RestoreSelection->Items; }

// Every node below parent with its image and state, as "text:image/state".
QStringList Looks(const QTreeWidgetItem* parent) {
  QStringList out;
  for (int i = 0; i < parent->childCount(); ++i) {
    const QTreeWidgetItem* c = parent->child(i);
    out << c->text(0) + ":" + QString::number(TMainForm::NodeImage(c)) + "/" +
               QString::number(TMainForm::NodeStateIndex(c));
    out << Looks(c);
  }
  return out;
}

}  // namespace

class RestoreTreeTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    LoadVersionTable();
    config_ = std::make_unique<QTemporaryDir>();
    home_ = std::make_unique<ConfigHome>(config_->path());
    drive_ = std::make_unique<TempDriveT>();
  }
  void cleanup() {
    drive_.reset();
    home_.reset();
    config_.reset();
  }

  void treeFollowsTheCatalogue() {
    MakeSet({"A/B/x.txt", "B/y.txt", "top.txt", "A/m.txt", "A/b.txt", "Data/p.txt", "DATA/q.txt"});
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    QVERIFY2(app.asked.empty(), app.asked.empty() ? "" : app.asked[0].text.c_str());
    // Drive and folders in sorted order of their paths, each folder made once; files in catalogue
    // order under their folder, after the folders built before them. Data and DATA share the node
    // of the spelling met first.
    QCOMPARE(Dump(form.RestoreTree), QString("(T:)[A[B[x.txt],m.txt,b.txt],B[y.txt],Data[p.txt,q.txt],top.txt]"));
    QStringList looks = Looks(form.RestoreTree->invisibleRootItem());
    QCOMPARE(looks.first(), QString("(T:):0/3"));
    QVERIFY(looks.contains("A:1/3"));
    QVERIFY(looks.contains("x.txt:2/3"));
    for (const QString& l : looks) QVERIFY2(l.endsWith("/3"), qPrintable(l));
    // Rebuilt paths: the stored ones, with the folder spelling the tree shows.
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)", "B", "y.txt"})), std::string("T:\\B\\y.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)", "A", "B", "x.txt"})), std::string("T:\\A\\B\\x.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)", "Data", "q.txt"})), std::string("T:\\Data\\q.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)", "top.txt"})), std::string("T:\\top.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)", "A"})), std::string());
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"(T:)"})), std::string());
    // The comment given at backup time and the time the first volume was written.
    QCOMPARE(form.RestoreCommentEdit->text(), QString("Weekly"));
    int32_t written = FileAge("T:\\SET\\Backup.001");
    QCOMPARE(form.RestoreDateLabel->text(), ToQ("Created: " + DateTimeToStr(FileDateToDateTime(written))));
    // Idle again.
    QCOMPARE(form.StatusBar->currentMessage(), QString());
    QVERIFY(!form.Animate->Active());
    QVERIFY(form.Animate->isHidden());
    QCOMPARE(Application->Cursor(), crDefault);
  }

  void storedPathsWithoutADriveRoot() {
    // Names the engine never writes, as a damaged or foreign set may hold them.
    SetBuilder set;
    set.Add("bare.txt", "1");
    set.Add("C:\\Q\\w.txt", "2");
    set.Add("rel\\x.txt", "3");
    set.Add("C:\\root.txt", "4");
    // Volumes on disk hold whole 4096-byte blocks.
    std::string bytes = set.Build();
    bytes.resize((bytes.size() + 4095) / 4096 * 4096, '\0');
    drive_->Write("SET/Odd.001", QByteArray::fromStdString(bytes));
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Odd.001");
    QCOMPARE(Dump(form.RestoreTree), QString("(C:)[Q[w.txt],root.txt],bare.txt,rel\\x.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"bare.txt"})), std::string("bare.txt"));
    QCOMPARE(form.NodeFilePath(Node(form.RestoreTree, {"rel\\x.txt"})), std::string("rel\\x.txt"));
    // The set's header here has no comment.
    QCOMPARE(form.RestoreCommentEdit->text(), QString());
  }

  void directoryNodeMakesEachLevelOnce() {
    ScriptedApp app;
    TMainForm form;
    QTreeWidgetItem* old = form.DirectoryNode("C:\\DATA\\OLD\\");
    QCOMPARE(old->text(0), QString("OLD"));
    QCOMPARE(form.DirectoryNode("C:\\DATA\\\\OLD\\"), old);  // an empty name between backslashes
    QCOMPARE(form.DirectoryNode("C:\\DATA\\OLD\\ignored"), old);
    QTreeWidgetItem* drive = form.DirectoryNode("C:\\");
    QCOMPARE(drive->text(0), QString("(C:)"));
    QCOMPARE(old->parent()->parent(), drive);
    // Folder names compare with case.
    QVERIFY(form.DirectoryNode("C:\\data\\") != old->parent());
    QCOMPARE(Dump(form.RestoreTree), QString("(C:)[DATA[OLD],data]"));
  }

  void tickingFilesAndFolders() {
    MakeSet({"A/B/x.txt", "A/y.txt", "B/Zeta.txt", "B/alpha.txt", "A/B/C/deep.txt"});
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    QTreeWidget* tree = form.RestoreTree;
    QTreeWidgetItem* x = Node(tree, {"(T:)", "A", "B", "x.txt"});
    QTreeWidgetItem* a = Node(tree, {"(T:)", "A"});
    QTreeWidgetItem* b = Node(tree, {"(T:)", "A", "B"});
    QTreeWidgetItem* drive = Node(tree, {"(T:)"});
    QVERIFY(x && a && b && drive);

    // A file: exactly its path; every box above it ticked.
    Space(form, x);
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\B\\x.txt"}));
    QCOMPARE(TMainForm::NodeStateIndex(x), 4);
    for (QTreeWidgetItem* up : {b, a, drive}) QCOMPARE(TMainForm::NodeStateIndex(up), 4);
    QCOMPARE(TMainForm::NodeStateIndex(Node(tree, {"(T:)", "B"})), 3);
    // Again: out, the boxes above stay ticked.
    Space(form, x);
    QVERIFY(Selection(form).empty());
    QCOMPARE(TMainForm::NodeStateIndex(x), 3);
    QCOMPARE(TMainForm::NodeStateIndex(a), 4);

    // A ticked folder above unticked files: a space unticks it and its whole branch.
    Space(form, a);
    QVERIFY(Selection(form).empty());
    QCOMPARE(TMainForm::NodeStateIndex(a), 3);
    QCOMPARE(TMainForm::NodeStateIndex(x), 3);

    // Unticking a folder removes a file ticked one by one before as well (the file's tick
    // ticked the folder's box, so the space unticks).
    Space(form, Node(tree, {"(T:)", "A", "y.txt"}));
    Space(form, a);
    QVERIFY(Selection(form).empty());
    // A folder: every file of its branch, sorted without case, each once.
    Space(form, a);
    QCOMPARE(Selection(form),
             std::vector<std::string>({"T:\\A\\B\\C\\deep.txt", "T:\\A\\B\\x.txt", "T:\\A\\y.txt"}));
    for (const QString& l : Looks(a)) QVERIFY2(l.endsWith("/4"), qPrintable(l));
    Space(form, a);
    QVERIFY(Selection(form).empty());

    // Folders ticked and unticked around a ticked file leave it as it was.
    QTreeWidgetItem* zeta = Node(tree, {"(T:)", "B", "Zeta.txt"});
    Space(form, zeta);
    Space(form, b);
    Space(form, b);
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\B\\Zeta.txt"}));

    // The drive: everything, in the order that ignores case (alpha before Zeta).
    Space(form, drive);  // ticked by Zeta: this unticks all
    QVERIFY(Selection(form).empty());
    Space(form, drive);
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\B\\C\\deep.txt", "T:\\A\\B\\x.txt", "T:\\A\\y.txt",
                                                        "T:\\B\\alpha.txt", "T:\\B\\Zeta.txt"}));
    QCOMPARE(form.StatusBar->currentMessage(), QString());

    // A new read starts over: all unticked, nothing selected.
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    QVERIFY(Selection(form).empty());
    for (const QString& l : Looks(tree->invisibleRootItem())) QVERIFY2(l.endsWith("/3"), qPrintable(l));
  }

  void spaceWithoutSelectionAndOtherKeysPass() {
    MakeSet({"A/x.txt"});
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    form.RestoreTree->setCurrentItem(nullptr);
    char key = ' ';
    form.RestoreTreeKeyPress(form.RestoreTree, key);
    QCOMPARE(key, ' ');
    form.RestoreTree->setCurrentItem(Node(form.RestoreTree, {"(T:)", "A", "x.txt"}));
    key = 'x';
    form.RestoreTreeKeyPress(form.RestoreTree, key);
    QCOMPARE(key, 'x');
    QVERIFY(Selection(form).empty());
    key = ' ';
    form.RestoreTreeKeyPress(form.RestoreTree, key);
    QCOMPARE(key, '\0');
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\x.txt"}));
  }

  void tickingShowsTheBusyStateWhileItRuns() {
    MakeSet({"A/x.txt"});
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    std::vector<TCursor> cursors;
    AppUserInterface ui;
    ui.setCursor = [&](TCursor c) { cursors.push_back(c); };
    AppUserInterface before = Application->Install(ui);
    Application->SetCursor(crAppStart);
    cursors.clear();
    Space(form, Node(form.RestoreTree, {"(T:)"}));
    Application->Install(before);
    QCOMPARE(cursors, std::vector<TCursor>({crHourGlass, crAppStart}));
    Application->SetCursor(crDefault);
  }

  void pressOnABoxTicksThatNode() {
    MakeSet({"A/x.txt", "A/y.txt"});
    ScriptedApp app;
    TMainForm form;
    QVERIFY(ShowRestoreTree(form, "T:\\SET\\Backup.001"));
    QTreeWidget* tree = form.RestoreTree;
    tree->expandAll();
    QTreeWidgetItem* x = Node(tree, {"(T:)", "A", "x.txt"});
    QTreeWidgetItem* y = Node(tree, {"(T:)", "A", "y.txt"});
    tree->setCurrentItem(x);
    QRect row = tree->visualItemRect(y);
    // The box lies left of the picture and the text; find it along the row.
    QPoint box;
    for (int px = row.left(); px < row.right() && box.isNull(); ++px)
      if (form.OnStateImage(px, row.center().y(), nullptr)) box = QPoint(px + 4, row.center().y());
    QVERIFY(!box.isNull());
    QVERIFY(box.x() < row.left() + 24);
    // A press on the text selects without ticking.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(row.right() - 5, row.center().y()));
    QVERIFY(Selection(form).empty());
    tree->setCurrentItem(x);
    // A press on y's box ticks y, whichever node was selected.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\y.txt"}));
    QCOMPARE(tree->currentItem(), y);
    // Any button.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, box);
    QVERIFY(Selection(form).empty());
    // Both presses of a double click count: the window system sends a click, then the double
    // click in place of the second press.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, box);
    QVERIFY(Selection(form).empty());
    QCOMPARE(TMainForm::NodeStateIndex(y), 3);
    // A space through the window system ticks the selected node and goes no further.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\y.txt"}));
  }

  // Ticking a folder of many expanded files changes every box in one batch: the view is not
  // told of each item (each notice made it look for the row among all expanded rows), and it
  // repaints once afterwards, with every state and picture as one by one.
  void tickingALargeExpandedFolderIsOneBatch() {
    constexpr int kFiles = 20000;
    SetBuilder set;
    for (int i = 0; i < kFiles; ++i) set.Add("T:\\Big\\f" + std::to_string(i) + ".txt", "");
    std::string bytes = set.Build();
    bytes.resize((bytes.size() + 4095) / 4096 * 4096, '\0');
    drive_->Write("SET/Big.001", QByteArray::fromStdString(bytes));
    ScriptedApp app;
    TMainForm form;
    QVERIFY(ShowRestoreTree(form, "T:\\SET\\Big.001"));
    QTreeWidget* tree = form.RestoreTree;
    tree->expandAll();
    QTreeWidgetItem* folder = Node(tree, {"(T:)", "Big"});
    QVERIFY(folder);
    QCOMPARE(folder->childCount(), kFiles);
    // The look of a ticked file, as one file ticked alone gets it.
    QTreeWidgetItem* last = folder->child(kFiles - 1);
    Space(form, last);
    const qint64 tickedIcon = last->icon(0).cacheKey();
    const qint64 emptyIcon = folder->child(0)->icon(0).cacheKey();
    QVERIFY(tickedIcon != emptyIcon);
    Space(form, last);
    Space(form, folder);  // ticked by the file: this unticks the folder
    QVERIFY(Selection(form).empty());
    QCoreApplication::processEvents();

    struct PaintCount : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
      }
    } painted;
    tree->viewport()->installEventFilter(&painted);
    QSignalSpy changes(tree->model(), &QAbstractItemModel::dataChanged);
    Space(form, folder);
    QVERIFY2(changes.count() <= 3, qPrintable(QString::number(changes.count())));
    QCOMPARE(static_cast<int>(Selection(form).size()), kFiles);
    for (int i = 0; i < kFiles; ++i) {
      QCOMPARE(TMainForm::NodeStateIndex(folder->child(i)), 4);
      QCOMPARE(folder->child(i)->icon(0).cacheKey(), tickedIcon);
    }
    QCOMPARE(TMainForm::NodeStateIndex(folder), 4);
    QCOMPARE(TMainForm::NodeStateIndex(Node(tree, {"(T:)"})), 4);
    QTRY_VERIFY(painted.paints > 0);

    // Unticking: the same, back to the empty boxes.
    changes.clear();
    painted.paints = 0;
    Space(form, folder);
    QVERIFY2(changes.count() <= 3, qPrintable(QString::number(changes.count())));
    QVERIFY(Selection(form).empty());
    for (int i = 0; i < kFiles; ++i) QCOMPARE(folder->child(i)->icon(0).cacheKey(), emptyIcon);
    QTRY_VERIFY(painted.paints > 0);
    tree->viewport()->removeEventFilter(&painted);
  }

  void failedReadShowsTheCodeAndKeepsNothing() {
    MakeSet({"A/x.txt"});
    drive_->Write("SET/Bad.001", QByteArray(4096, 'x'));
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    Space(form, Node(form.RestoreTree, {"(T:)"}));
    QVERIFY(!Selection(form).empty());
    form.RestoreSetEdit->setText("T:\\SET\\Bad.001");
    bool aborted = false;
    try {
      form.ReadSetCatalog();
    } catch (const EAbort&) {
      aborted = true;
    }
    QVERIFY(aborted);
    QCOMPARE(app.asked.size(), size_t(1));
    QCOMPARE(app.asked[0].text,
             "Unable to retrieve backup set catalog for,\nT:\\SET\\Bad.001\n\n" + ResultText(8));  // no proper backup
    QCOMPARE(app.asked[0].caption, FromQ(form.windowTitle()));
    QCOMPARE(app.asked[0].flags, MB_OK | MB_ICONERROR);
    QCOMPARE(form.RestoreTree->topLevelItemCount(), 0);
    QVERIFY(Selection(form).empty());
    QCOMPARE(form.StatusBar->currentMessage(), QString());
    QVERIFY(!form.Animate->Active());
    QVERIFY(form.Animate->isHidden());
    QCOMPARE(Application->Cursor(), crDefault);
  }

  void tapeFailureNamesNoPath() {
    // A tape image with nothing on it.
    drive_->Write("tape.img", QByteArray());
    QByteArray old = qgetenv("VINTREL_TAPE");
    qputenv("VINTREL_TAPE", drive_->Host("tape.img").toUtf8());
    ScriptedApp app;
    TMainForm form;
    form.MainPage->setCurrentIndex(1);
    form.RestoreFromTapeCheck->setChecked(true);
    form.RestoreSetEdit->setText("T:\\SET\\Backup.001");
    QVERIFY_THROWS_EXCEPTION(EAbort, form.ReadSetCatalog());
    if (old.isNull()) qunsetenv("VINTREL_TAPE");
    else qputenv("VINTREL_TAPE", old);
    QCOMPARE(app.asked.size(), size_t(1));
    const std::string prefix = "Unable to retrieve backup set catalog.\n\n";
    QCOMPARE(app.asked[0].text.substr(0, prefix.size()), prefix);
    std::string codeText = app.asked[0].text.substr(prefix.size());
    bool known = false;
    for (int code = 1; code <= 10; ++code) known = known || codeText == ResultText(code);
    QVERIFY2(known, codeText.c_str());
  }

  void engineErrorsPassOnAfterCleanUp() {
    struct Case {
      const char* set;
      int answer;  // to the engine's own first-disk prompt
      const char* message;
    };
    const Case cases[] = {
        {"Backup.001", 0, "Needs backup source to take backup stream from"},
        {"T:\\SET\\a.b.001", 0, "In multi disk spanning mode no extension must be given"},
        {"T:\\SET\\Missing.001", mrAbort, "Couldn\xB4t detect first medium"},
    };
    for (const Case& c : cases) {
      TMainForm form;
      form.MainPage->setCurrentIndex(1);
      form.RestoreSetEdit->setText(c.set);
      TCursor busyCursor = crDefault;
      QString busyText;
      bool busyAnimation = false;
      AppUserInterface ui;
      std::string prompt;
      ui.messageDlg = [&](const std::string& text, TMsgDlgType, TMsgDlgButtons, int) {
        prompt = text;
        busyCursor = Application->Cursor();
        busyText = form.StatusBar->currentMessage();
        busyAnimation = form.Animate->Active() && !form.Animate->isHidden();
        return c.answer;
      };
      ui.setCursor = [](TCursor) {};
      AppUserInterface before = Application->Install(ui);
      std::string raised;
      try {
        form.ReadSetCatalog();
      } catch (const EAbort&) {
        raised = "abort";
      } catch (const Exception& e) {
        raised = e.Message;
      }
      Application->Install(before);
      QCOMPARE(raised, std::string(c.message));
      if (c.answer) {
        QCOMPARE(prompt, std::string("Please insert the Disk No. 1 into drive T:\\SET\\ and press OK or ABORT to stop "
                                     "processing"));
        QCOMPARE(busyCursor, crHourGlass);
        QCOMPARE(busyText, QString("Retrieving backup set information..."));
        QVERIFY(busyAnimation);
      }
      QCOMPARE(form.StatusBar->currentMessage(), QString());
      QVERIFY(form.Animate->isHidden());
      QCOMPARE(Application->Cursor(), crDefault);
    }
  }

  void verifyTabLeavesTheRestoreTreeAlone() {
    MakeSet({"A/x.txt"});
    ScriptedApp app;
    TMainForm form;
    ReadRestoreSet(form, "T:\\SET\\Backup.001");
    Space(form, Node(form.RestoreTree, {"(T:)"}));
    form.MainPage->setCurrentIndex(2);
    form.VerifySetEdit->setText("T:\\SET\\Backup.001");
    form.ReadSetCatalog();
    QCOMPARE(Dump(form.RestoreTree), QString("(T:)[A[x.txt]]"));
    QCOMPARE(Selection(form), std::vector<std::string>({"T:\\A\\x.txt"}));
    QCOMPARE(form.VerifyCommentEdit->text(), QString("Weekly"));
    QVERIFY(form.VerifyDateLabel->text().startsWith("Created: "));
    // A failure there names the verify tab's set and leaves the restore side as it was.
    form.VerifySetEdit->setText("T:\\SET\\Nothing.001");
    app.answers.push_back(mrAbort);
    QVERIFY_THROWS_EXCEPTION(Exception, form.ReadSetCatalog());
    QCOMPARE(Selection(form).size(), size_t(1));
  }

  void nextOnRestoreFromReadsTheSet() {
    MakeSet({"A/x.txt"});
    ScriptedApp app;
    TMainForm form;
    form.MainPage->setCurrentIndex(1);
    form.RestoreSetEdit->setText("T:\\SET\\Backup.001");
    form.NextButton->click();
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreWhat"));
    QCOMPARE(Dump(form.RestoreTree), QString("(T:)[A[x.txt]]"));
    // Nothing ticked: the page does not let the user on.
    form.NextButton->click();
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreWhat"));
    Space(form, Node(form.RestoreTree, {"(T:)", "A", "x.txt"}));
    form.NextButton->click();
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreHow"));
    // A set that cannot be read keeps the first page.
    form.MainPage->setCurrentIndex(0);
    form.MainPage->setCurrentIndex(1);
    form.RestoreSetEdit->setText("T:\\SET\\Backup.001");
    drive_->Write("SET/Backup.001", QByteArray(4096, '\0'));
    size_t asked = app.asked.size();
    form.NextButton->click();
    QCOMPARE(form.RestoreNotebook->ActivePage(), QString("RestoreFrom"));
    QCOMPARE(app.asked.size(), asked + 1);
    QVERIFY(app.asked.back().text.find("Unable to retrieve backup set catalog for,\n") == 0);
  }

 private:
  // A set of the given files (paths below T:, made with their names as content) written by
  // the engine into T:\SET\Backup.001, in the order given.
  void MakeSet(const std::vector<QString>& files) {
    drive_->MakeFolder("SET");
    TKestrum engine;
    for (const QString& f : files) {
      drive_->Write(f, f.toUtf8());
      std::string name = "T:\\" + FromQ(f);
      for (char& ch : name)
        if (ch == '/') ch = '\\';
      engine.IncludeNames.Add(name);
    }
    engine.BackupDestination = "T:\\SET\\";
    engine.ArchiveBaseName = "Backup";
    engine.SpanDisks = true;
    engine.CompressData = CDM_QuickCompression;
    engine.Comment = "Weekly";
    engine.BackupHiddenSysFiles = true;
    engine.OnNextDisk = [](int, TReaction& r) { r = AW_IGNORE; };
    QCOMPARE(engine.ExecuteBackup(), 0);
    QCOMPARE(static_cast<int>(engine.Catalog.size()), static_cast<int>(files.size()));
  }

  void ReadRestoreSet(TMainForm& form, const char* set) {
    form.MainPage->setCurrentIndex(1);
    form.RestoreSetEdit->setText(set);
    form.ReadSetCatalog();
  }

  // The restore tree on the screen, filled from the set: false when the window never showed.
  bool ShowRestoreTree(TMainForm& form, const char* set) {
    form.MainPage->setCurrentIndex(1);
    form.RestoreNotebook->SetPageIndex(1);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return false;
    ReadRestoreSet(form, set);
    return true;
  }

  // A space on the node, as the tree hands it on.
  void Space(TMainForm& form, QTreeWidgetItem* node) {
    QVERIFY(node);
    form.RestoreTree->setCurrentItem(node);
    char key = ' ';
    form.RestoreTreeKeyPress(form.RestoreTree, key);
    QCOMPARE(key, '\0');
  }

  std::unique_ptr<QTemporaryDir> config_;
  std::unique_ptr<ConfigHome> home_;
  std::unique_ptr<TempDriveT> drive_;
};

static RegisterTest<RestoreTreeTest> registerRestoreTree;
#include "restoretree_test.moc"
