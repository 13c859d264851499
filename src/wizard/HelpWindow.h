// The program's help: the help file beside the program and the window named "Second" that shows
// it, with a contents tree, a keyword index and the topic text.
//
// The help file is Windows-1252 text of our own format:
//
//   VINTREL HELP 1                first line
//   ; a comment                   anywhere outside a topic's text
//   title <window caption>
//   window <name> <width> <height>
//   contents                      the contents tree until "end":
//     book <heading>                a heading that groups the topics after it
//     topic <ID>                    a topic by its ID (shown by its title)
//   end
//   topic <ID>                    a topic until "end": its header lines, a blank line, its text
//     title <title>
//     keywords <word>; <word>...
//
//     Text. Lines join into paragraphs; a blank line ends a paragraph; a line starting with
//     "- " is a list item, "= " a subheading; [[ID|words]] links to another topic.
//   end
//
// Topic IDs compare without case, as help context strings do.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QTabWidget;
class QTextBrowser;
class QTreeWidget;

struct THelpTopic {
  std::string id;
  std::string title;
  std::vector<std::string> keywords;
  std::vector<std::string> lines;  // the text as written
};

struct THelpFile {
  std::string title;
  std::string window = "Second";
  int width = 600;
  int height = 440;
  // The contents in order: a heading (isBook) or a topic ID.
  struct Item {
    bool isBook;
    std::string text;
  };
  std::vector<Item> contents;
  std::vector<THelpTopic> topics;

  const THelpTopic* Find(const std::string& id) const;
};

// Reads a help file (a host path); false with a reason when it cannot be read or is not one.
bool ReadHelpFile(const std::string& hostPath, THelpFile& out, std::string& error);

// A topic's text as HTML (UTF-8), links as "topic:ID".
std::string TopicHtml(const THelpTopic& topic);

class THelpWindow : public QWidget {
  Q_OBJECT
 public:
  THelpWindow();
  // Loads a help file (a host path); false with the reason when it cannot.
  bool Open(const std::string& hostPath, std::string& error);
  void ShowContents();
  // Shows a topic; false when the file has no such topic (the window then says so).
  bool JumpID(const std::string& id);
  // The ID of the topic shown, empty when none is.
  std::string CurrentTopic() const { return current_; }
  const THelpFile& File() const { return file_; }

 private:
  void Show(const THelpTopic& topic);
  void FillIndex(const QString& filter);

  THelpFile file_;
  std::string path_;
  std::string current_;
  std::vector<std::string> history_;
  QTabWidget* tabs_;
  QTreeWidget* contents_;
  QLineEdit* indexEdit_;
  QListWidget* index_;
  QTextBrowser* text_;
};

// The help system as the program calls it, given the application's help file setting (the
// help file's Windows path, optionally followed by ">" and the window's name).
// HelpFinder opens the window on its contents; false when the file cannot be read, which it
// reports in a box of its own.
bool HelpFinder(const std::string& helpFileSetting);
// Shows a topic of the file in the window (opening it if needed); false when the file cannot be
// read (reported as above) or lacks the topic (said in the window).
bool HelpJumpID(const std::string& helpFileSetting, const std::string& topic);
// The help window, or null when help has not been opened.
THelpWindow* HelpWindow();
// Closes and frees the help window (at the end of the program).
void CloseHelp();
