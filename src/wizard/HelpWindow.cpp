/*
 * Reads help files of the format described in the header into a THelpFile, turns topics into HTML,
 * and runs one shared help window. ReadHelpFile parses the file line by line, and only returns
 * success once every topic named in the contents exists. THelpWindow::Open loads a file and
 * rebuilds the contents tree and keyword index. JumpID and Show display a topic and push it onto
 * history_, which the Back button pops. The free functions at the end all share one window held in
 * theWindow, created on first use and kept after it is closed.
 */
#include "wizard/HelpWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/app.h"
#include "platform/files.h"
#include "wizard/AppQt.h"
#include "wizard/Controls.h"
#include "wizard/Pictures.h"

namespace {

// Folds only ASCII a-z, so Windows-1252 letters above 127 keep their case and compare exactly.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Only spaces and tabs count as blanks; "  a b \t" gives "a b", and an all-blank line gives "".
std::string TrimBlanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Splits "word rest of line" into the word and the trimmed rest.
std::pair<std::string, std::string> Directive(const std::string& line) {
  // Example: "  keywords a; b " gives {"keywords", "a; b"}; a line with no inner blank gives
  // {word, ""}.
  std::string t = TrimBlanks(line);
  size_t blank = t.find_first_of(" \t");
  if (blank == std::string::npos) return {t, ""};
  return {t.substr(0, blank), TrimBlanks(t.substr(blank))};
}

// Runs on UTF-8 that is already converted, replacing only the four HTML-special characters; every
// other byte passes through.
std::string Escaped(const std::string& utf8) {
  std::string out;
  for (char c : utf8) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// One line of text with its links, as HTML.
std::string Inline(const std::string& line) {
  // Example: "See [[Backup|the backup]] now" gives "See ", a link to topic:Backup reading "the
  // backup", then " now". Without '|' the ID is also the link's words. A "[[" with no later "]]"
  // stays plain text.
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    size_t open = line.find("[[", at);
    size_t close = open == std::string::npos ? std::string::npos : line.find("]]", open);
    if (close == std::string::npos) {
      out += Escaped(Cp1252ToUtf8(line.substr(at)));
      break;
    }
    out += Escaped(Cp1252ToUtf8(line.substr(at, open - at)));
    std::string link = line.substr(open + 2, close - open - 2);
    size_t bar = link.find('|');
    std::string id = bar == std::string::npos ? link : link.substr(0, bar);
    std::string words = bar == std::string::npos ? link : link.substr(bar + 1);
    out += "<a href=\"topic:" + Escaped(Cp1252ToUtf8(id)) + "\">" + Escaped(Cp1252ToUtf8(words)) + "</a>";
    at = close + 2;
  }
  return out;
}

// QPointer turns null when the window is destroyed, which tells OpenHelp to build a new one.
QPointer<THelpWindow> theWindow;

}  // namespace

// Linear search without regard to case; ReadHelpFile refuses duplicate IDs, so at most one topic
// matches.
const THelpTopic* THelpFile::Find(const std::string& id) const {
  std::string key = Upper(id);
  for (const THelpTopic& t : topics)
    if (Upper(t.id) == key) return &t;
  return nullptr;
}

bool ReadHelpFile(const std::string& hostPath, THelpFile& out, std::string& error) {
  // out is cleared first but may hold partial data after a failure; Open reads into a local for
  // that reason.
  out = THelpFile();
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) {
    error = "The file cannot be opened";
    return false;
  }
  std::vector<std::string> lines;
  std::string line;
  // Binary mode plus dropping a trailing '\r' accepts both CRLF and LF line ends.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty() || TrimBlanks(lines[0]) != "VINTREL HELP 1") {
    error = "The file is not a help file of this program";
    return false;
  }
  size_t i = 1;
  // Reports i + 1 because i counts from 0; i is read when fail is called, so the message names the
  // line being parsed.
  auto fail = [&](const std::string& what) {
    error = what + " (line " + std::to_string(i + 1) + ")";
    return false;
  };
  for (; i < lines.size(); ++i) {
    auto [word, rest] = Directive(lines[i]);
    if (word.empty() || word[0] == ';') continue;
    if (word == "title") {
      out.title = rest;
    } else if (word == "window") {
      std::istringstream s(rest);
      // Example: "window Second 600 440" sets name "Second", width 600, height 440. A missing
      // field or a size under 200 by 150 fails.
      s >> out.window >> out.width >> out.height;
      if (!s || out.width < 200 || out.height < 150) return fail("A window needs a name, a width and a height");
    } else if (word == "contents") {
      // After the break, i stays on "end" and the outer ++i steps past it; running off the file
      // leaves i == lines.size().
      for (++i; i < lines.size(); ++i) {
        auto [w, r] = Directive(lines[i]);
        if (w.empty() || w[0] == ';') continue;
        if (w == "end") break;
        if (w != "book" && w != "topic") return fail("Unknown contents entry");
        out.contents.push_back({w == "book", r});
      }
      if (i == lines.size()) return fail("The contents have no end");
    } else if (word == "topic") {
      if (rest.empty()) return fail("A topic needs an ID");
      if (out.Find(rest)) return fail("The topic " + rest + " is there twice");
      THelpTopic topic;
      topic.id = rest;
      bool inText = false;
      // Header lines run until the first blank line; after that every line, including blank and
      // ';' lines, is kept as text. A line that trims to "end" closes the topic even inside the
      // text.
      for (++i; i < lines.size(); ++i) {
        if (TrimBlanks(lines[i]) == "end") break;
        if (!inText) {
          auto [w, r] = Directive(lines[i]);
          if (w.empty()) inText = true;
          else if (w == "title") topic.title = r;
          else if (w == "keywords") {
            std::string k;
            std::istringstream s(r);
            // Pieces are trimmed and empty ones dropped: "a; ;b" gives "a" and "b".
            while (std::getline(s, k, ';'))
              if (!TrimBlanks(k).empty()) topic.keywords.push_back(TrimBlanks(k));
          } else if (w[0] != ';') return fail("Unknown topic header");
          continue;
        }
        topic.lines.push_back(lines[i]);
      }
      if (i == lines.size()) return fail("The topic " + topic.id + " has no end");
      if (topic.title.empty()) topic.title = topic.id;
      out.topics.push_back(std::move(topic));
    } else {
      return fail("Unknown entry");
    }
  }
  // Checked only after the whole file is read, so contents may name topics defined later. Open
  // relies on this when it uses Find's result without a null test.
  for (const auto& item : out.contents)
    if (!item.isBook && !out.Find(item.text)) {
      error = "The contents name a missing topic: " + item.text;
      return false;
    }
  return true;
}

// paragraph gathers plain lines joined by a space until a blank line, list item or subheading
// flushes it; inList tracks an open <ul>.
std::string TopicHtml(const THelpTopic& topic) {
  std::string html = "<h2>" + Escaped(Cp1252ToUtf8(topic.title)) + "</h2>\n";
  std::string paragraph;
  bool inList = false;
  auto flush = [&] {
    if (!paragraph.empty()) html += "<p>" + paragraph + "</p>\n";
    paragraph.clear();
  };
  auto endList = [&] {
    if (inList) html += "</ul>\n";
    inList = false;
  };
  for (const std::string& raw : topic.lines) {
    std::string line = TrimBlanks(raw);
    // Example: "One", "two", "", "- a", "  more" gives <p>One two</p> then <ul><li>a
    // more</li></ul>.
    if (line.empty()) {
      flush();
      endList();
    } else if (line.rfind("- ", 0) == 0) {
      flush();
      if (!inList) html += "<ul>\n";
      inList = true;
      html += "<li>" + Inline(line.substr(2)) + "</li>\n";
    } else if (line.rfind("= ", 0) == 0) {
      flush();
      endList();
      html += "<h3>" + Inline(line.substr(2)) + "</h3>\n";
    } else if (inList && (raw.rfind("  ", 0) == 0)) {
      // An indented line continues the list item above.
      html.insert(html.size() - 6, " " + Inline(line));
    } else {
      // The indentation test above uses the untrimmed line; an unindented plain line closes any
      // list and joins the paragraph.
      endList();
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += Inline(line);
    }
  }
  flush();
  endList();
  return html;
}

THelpWindow::THelpWindow() : QWidget(nullptr, Qt::Window) {
  // The F1 hook in the main window recognises help by this name and shows no topic for it.
  setObjectName("Second");
  setWindowIcon(ProgramIcon());
  auto* splitter = new QSplitter(this);
  tabs_ = new QTabWidget(splitter);
  contents_ = new QTreeWidget;
  contents_->setHeaderHidden(true);
  contents_->setRootIsDecorated(true);
  tabs_->addTab(contents_, "Contents");
  auto* indexPage = new QWidget;
  auto* indexLayout = new QVBoxLayout(indexPage);
  indexLayout->setContentsMargins(4, 4, 4, 4);
  indexLayout->addWidget(new QLabel("Type the first letters of a word:"));
  indexEdit_ = new QLineEdit;
  indexLayout->addWidget(indexEdit_);
  index_ = new QListWidget;
  indexLayout->addWidget(index_);
  tabs_->addTab(indexPage, "Index");
  text_ = new QTextBrowser(splitter);
  // Without this the browser would try to follow "topic:" URLs itself instead of leaving them to
  // anchorClicked.
  text_->setOpenLinks(false);
  splitter->addWidget(tabs_);
  splitter->addWidget(text_);
  splitter->setStretchFactor(1, 1);
  auto* back = new QPushButton("&Back");
  auto* close = new QPushButton("&Close");
  // Enter presses the focused button, as in the program's dialogs.
  back->setAutoDefault(true);
  close->setAutoDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(back);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addLayout(buttons);
  layout->addWidget(splitter, 1);
  splitter->setSizes({230, 400});

  connect(back, &QPushButton::clicked, this, [this] {
    // The last history entry is the topic shown. Example: [A,B,C] pops C, takes B, pops B, and
    // JumpID pushes B again, leaving [A,B]. With one entry nothing happens.
    if (history_.size() > 1) {
      history_.pop_back();
      std::string id = history_.back();
      history_.pop_back();
      JumpID(id);
    }
  });
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    // For "topic:Backup", path() is "Backup".
    if (url.scheme() == "topic") JumpID(FromQ(url.path()));
  });
  connect(contents_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    QString id = item->data(0, Qt::UserRole).toString();
    if (!id.isEmpty()) JumpID(FromQ(id));
  });
  connect(indexEdit_, &QLineEdit::textChanged, this, [this](const QString& text) { FillIndex(text); });
  connect(index_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    JumpID(FromQ(item->data(Qt::UserRole).toString()));
  });
  connect(index_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    JumpID(FromQ(item->data(Qt::UserRole).toString()));
  });
}

// Reading into a local means a failed read leaves the loaded file and the tree untouched.
bool THelpWindow::Open(const std::string& hostPath, std::string& error) {
  THelpFile file;
  if (!ReadHelpFile(hostPath, file, error)) return false;
  file_ = std::move(file);
  path_ = hostPath;
  current_.clear();
  history_.clear();
  setWindowTitle(ToQ(file_.title.empty() ? "Help" : file_.title));
  resize(file_.width, file_.height);
  contents_->clear();
  QTreeWidgetItem* book = nullptr;
  for (const auto& item : file_.contents) {
    if (item.isBook) {
      book = new QTreeWidgetItem(contents_, QStringList(ToQ(item.text)));
      book->setExpanded(true);
      continue;
    }
    const THelpTopic* topic = file_.Find(item.text);
    // topic cannot be null here because ReadHelpFile refused contents naming missing topics.
    // Topics before any book go at the top level; later ones go under the latest book.
    auto* entry = book ? new QTreeWidgetItem(book, QStringList(ToQ(topic->title)))
                       : new QTreeWidgetItem(contents_, QStringList(ToQ(topic->title)));
    entry->setData(0, Qt::UserRole, ToQ(topic->id));
  }
  contents_->expandAll();
  FillIndex(QString());
  return true;
}

void THelpWindow::FillIndex(const QString& filter) {
  index_->clear();
  // Builds one entry per keyword per topic, sorted without case. The filter is a prefix match
  // without case, and an empty filter lists everything.
  std::vector<std::pair<QString, QString>> words;  // keyword, topic ID
  for (const THelpTopic& t : file_.topics)
    for (const std::string& k : t.keywords) words.emplace_back(ToQ(k), ToQ(t.id));
  std::sort(words.begin(), words.end(), [](const auto& a, const auto& b) {
    return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
  });
  for (const auto& [word, id] : words) {
    if (!filter.isEmpty() && !word.startsWith(filter, Qt::CaseInsensitive)) continue;
    auto* item = new QListWidgetItem(word, index_);
    item->setData(Qt::UserRole, id);
  }
  if (index_->count() > 0) index_->setCurrentRow(0);
}

void THelpWindow::ShowContents() {
  tabs_->setCurrentIndex(0);
  if (isMinimized()) showNormal();
  // Placement happens only when opening; a window already on screen keeps its place.
  if (!isVisible()) {
    // Opening: beside the window the user works in, so that it stays in sight.
    QPointer<QWidget> owner = ModalOwner();
    if (owner == this) owner = nullptr;
    if (owner) {
      // Where it must overlap, it leaves the main window's tabs and step buttons free.
      int keepClear = owner->frameGeometry().top();
      if (auto* next = owner->findChild<QWidget*>(QStringLiteral("NextButton")); next && next->isVisible())
        keepClear = next->mapToGlobal(QPoint(0, next->height())).y() + 8;
      PlaceByFrame(this, [this, owner, keepClear] {
        // owner is tested again because the QPointer turns null if the owner is destroyed before
        // the callback runs.
        if (owner) PlaceBeside(this, owner, keepClear);
      });
    } else
      PlaceByFrame(this, [this] { CentreOnScreen(this); });
  }
  show();
  raise();
  activateWindow();
}

void THelpWindow::Show(const THelpTopic& topic) {
  current_ = topic.id;
  // Every shown topic is pushed, even the same one twice in a row.
  history_.push_back(topic.id);
  text_->setHtml(QString::fromStdString(TopicHtml(topic)));
  // Mark the topic in the contents.
  QTreeWidgetItemIterator it(contents_);
  for (; *it; ++it)
    if ((*it)->data(0, Qt::UserRole).toString().compare(ToQ(topic.id), Qt::CaseInsensitive) == 0) {
      contents_->setCurrentItem(*it);
      break;
    }
}

bool THelpWindow::JumpID(const std::string& id) {
  const THelpTopic* topic = file_.Find(id);
  // Showing the window first lets a jump from F1 open help that was hidden.
  if (!isVisible()) ShowContents();
  if (!topic) {
    current_.clear();
    // The ID is HTML-escaped because it comes from the caller, not from the file.
    text_->setHtml("<h2>Topic not found</h2><p>The help file has no topic with the ID <b>" +
                   ToQ(id).toHtmlEscaped() + "</b>.</p>");
    return false;
  }
  Show(*topic);
  return true;
}

namespace {

// Opens the help window on the file of a help setting, reading the file when it changed.
THelpWindow* OpenHelp(const std::string& setting) {
  // Example: "C:\\App\\APP.HLP>Second" gives "C:\\App\\APP.HLP"; with no '>' the whole setting is
  // the file.
  std::string file = setting.substr(0, setting.find('>'));
  // A path starting with '/' is taken as a host path as it is; an empty HostPathOf result means
  // the drive is unavailable.
  std::string host = !file.empty() && file[0] == '/' ? file : HostPathOf(file);
  if (!theWindow) {
    theWindow = new THelpWindow;
    // Closing then only hides the window, so it and its history outlive the close; CloseHelp
    // deletes it.
    theWindow->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  std::string error;
  // Every call rereads the file, which clears the history and the current topic.
  if (host.empty() || !theWindow->Open(host, error)) {
    if (host.empty()) error = "The drive is not available";
    Application->MessageBox("Cannot open the help file " + file + ":\n" + error + ".", "Help",
                            MB_OK | MB_ICONERROR);
    return nullptr;
  }
  return theWindow;
}

}  // namespace

bool HelpFinder(const std::string& helpFileSetting) {
  THelpWindow* w = OpenHelp(helpFileSetting);
  if (!w) return false;
  w->ShowContents();
  // Jumps to the first topic entry of the contents, skipping books; empty contents leave the text
  // as it was.
  if (const THelpFile& f = w->File(); !f.contents.empty()) {
    for (const auto& item : f.contents)
      if (!item.isBook) {
        w->JumpID(item.text);
        break;
      }
  }
  return true;
}

bool HelpJumpID(const std::string& helpFileSetting, const std::string& topic) {
  THelpWindow* w = theWindow;
  // A loaded window is reused without rereading the file, whatever the setting names; it is opened
  // only when there is none or it has no topics.
  if (!w || w->File().topics.empty()) w = OpenHelp(helpFileSetting);
  if (!w) return false;
  return w->JumpID(topic);
}

THelpWindow* HelpWindow() { return theWindow; }

// Deleting through a null QPointer does nothing, and the pointer turns null after the delete.
void CloseHelp() { delete theWindow; }
